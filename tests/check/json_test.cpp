// Every string that the JSON holds is valid UTF-8, whatever bytes it came
// from: valid sequences pass as they are, other bytes become U+FFFD.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "output/json.h"

namespace {

std::string written(const std::string &text) {
    char buffer[256] = "";
    FILE *out = fmemopen(buffer, sizeof buffer, "w");
    json_put_string(out, text.c_str());
    fclose(out);
    return buffer;
}

TEST(Json, StringsAreValidUtf8) {
    const struct {
        const char *text;
        const char *json;
    } cases[] = {
        {"plain/path.so", "\"plain/path.so\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"latin1 \xe9t\xe9", "\"latin1 \\ufffdt\\ufffd\""},
        {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
        {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
        {"cut \xe2\x82", "\"cut \\ufffd\\ufffd\""},
        {"above \xf4\x90\x80\x80", "\"above \\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"quote \" back \\ tab \t", "\"quote \\\" back \\\\ tab \\u0009\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(written(c.text), c.json) << c.text;
    }
}

}  // namespace
