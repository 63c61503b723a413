# Sourced by the start scripts, after each defines fail MESSAGE (report, end the start) and,
# where daemons run while it waits, still_running WHAT (fails when one of them has ended).
# A cold first start on a new machine takes seconds per daemon, more on a loaded one; a minute
# is far beyond that and still ends a start that will never come up.
limit=60
# Runs the command until it succeeds (each try bounds itself), for at most $limit seconds.
wait_for() {  # what, command...
  local what="$1" deadline=$((SECONDS + limit)) out
  shift
  until out="$("$@" 2>&1)"; do
    if declare -F still_running >/dev/null; then still_running "$what"; fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$what did not come up within $limit s${out:+ (last answer: $out)}"
    sleep 0.1
  done
}
