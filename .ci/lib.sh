# Shared by the CI scripts, which source it: how to reach root, and quiet
# steps. Not a script of its own.

# Empty for root; sudo for anyone else.
sudo=""
[[ $(id -u) -eq 0 ]] || sudo="sudo"

ci_start=$SECONDS
ci_logs=${CI_LOGS:-}

# step NAME COMMAND...: runs COMMAND with everything it prints kept in a
# log. A step that passes prints one line; one that fails prints the end of
# its log and stops the run.
step() {
  local name=$1
  shift
  [[ -n $ci_logs ]] || ci_logs=$(mktemp -d)
  local log
  log="$ci_logs/$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '-').log"
  local begun=$SECONDS
  if "$@" >"$log" 2>&1; then
    printf '::: %s: ok (%d s, at %d s)\n' "$name" $((SECONDS - begun)) $((SECONDS - ci_start))
  else
    local status=$?
    printf '::: %s: FAILED with status %d; the last 200 lines of its log:\n' "$name" "$status"
    tail -n 200 "$log"
    printf '::: the whole log: %s\n' "$log"
    exit 1
  fi
}
