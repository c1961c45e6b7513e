# Sourced by the scripts: run as root through sudo, they install packages as root
# but build and run as the user who asked, so that build folders stay that user's
# and the program never acts with root's rights on that user's behalf.

# True when run by root through sudo on behalf of another user.
has_invoking_user() {
  [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] &&
    id -u "$SUDO_USER" >/dev/null 2>&1
}

# Runs a command as the invoking user (with that user's home and groups) when there
# is one, else as it is.
as_user() {
  if ! has_invoking_user; then
    "$@"
    return
  fi
  local uid home
  uid=$(id -u "$SUDO_USER")
  home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  local runtime=()
  [ -d "/run/user/$uid" ] && runtime=(XDG_RUNTIME_DIR="/run/user/$uid")
  env HOME="$home" USER="$SUDO_USER" LOGNAME="$SUDO_USER" "${runtime[@]}" \
    setpriv --reuid="$uid" --regid="$(id -g "$SUDO_USER")" --init-groups -- "$@"
}

# Gives a folder that root wrote into back to the invoking user.
give_back() {
  if has_invoking_user && [ -e "$1" ]; then
    chown -R "$(id -u "$SUDO_USER"):$(id -g "$SUDO_USER")" "$1"
  fi
}
