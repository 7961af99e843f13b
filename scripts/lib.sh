# What the scripts share; source it: . "$(dirname "$0")/lib.sh" (from scripts/) or
# . scripts/lib.sh (from the top of the tree).

# install_packages PACKAGE...: installs, as root on Debian, those of the packages that are
# not installed yet; does nothing when all are.
install_packages() {
  local missing=() p
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# step NAME: ends the step before it (its time) and starts the next; `step` alone ends the
# last one.
step() {
  if [ -n "${_step_name:-}" ]; then
    echo "=== $_step_name: done in $((SECONDS - _step_start)) s"
  fi
  _step_name=$*
  _step_start=$SECONDS
  [ -n "$_step_name" ] || return 0
  echo
  echo "=== $_step_name ($(date -u +%H:%M:%S))"
}
