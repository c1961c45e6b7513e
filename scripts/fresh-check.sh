#!/usr/bin/env bash
# Runs the README's two commands as a newcomer would on a new minimal Debian 12:
# a root made with debootstrap (from this machine's Debian mirror) plus only sudo
# and git, with proc, sys, dev and a tmpfs on /tmp mounted. The repository (its
# committed HEAD) is cloned into root's home and into the 0700 home of a user who
# calls sudo; in each, `sudo scripts/run.sh` (no display: it must say so and run
# korvel-find) and `sudo scripts/test.sh` must pass, and the user's Debian package
# must install with apt and go again with apt remove. Prints each outcome and time,
# unmounts what it mounted and removes the root (--keep leaves it).
#   sudo scripts/fresh-check.sh [--keep] [--only root|user]
# Not part of the tests: it takes minutes and needs the Debian mirror.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
keep=0
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --only) only=${2:?--only takes root or user}; shift ;;
    *) echo "usage: $0 [--keep] [--only root|user]" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "fresh-check: run it as root (it uses debootstrap and mounts)" >&2; exit 2; }

if ! command -v debootstrap >/dev/null; then
  echo "Installing: debootstrap" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The Debian mirror this machine already uses.
mirror=$(grep -hs -E '^(URIs:|deb )' /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list \
  /etc/apt/sources.list | grep -o -E 'https?://[^ ]*/debian/?( |$)' | head -n 1 | tr -d ' ' || true)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d /var/tmp/korvel-fresh-XXXXXX)
root="$work/root"
logs="$work/logs"
mkdir -p "$root" "$logs"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  if [ $keep -eq 0 ]; then
    # Only once nothing is mounted below it any more.
    if ! grep -q " $root" /proc/self/mountinfo; then rm -rf "$root"; fi
    echo "fresh-check: logs in $logs"
  else
    echo "fresh-check: root kept in $root, logs in $logs"
  fi
}
trap cleanup EXIT

failed=0
# step NAME COMMAND...: runs it with its output in a log, prints outcome and time.
step() {
  local name=$1 log
  shift
  log="$logs/$(tr -c 'a-zA-Z0-9\n' '-' <<<"$name").log"
  local t0=$SECONDS rc=0
  "$@" >"$log" 2>&1 || rc=$?
  local dt=$((SECONDS - t0))
  if [ $rc -eq 0 ]; then
    printf 'PASS  %-58s %4d s\n' "$name" "$dt"
  else
    printf 'FAIL  %-58s %4d s  (exit %d, log %s)\n' "$name" "$dt" "$rc" "$log"
    tail -n 15 "$log" | sed 's/^/      | /'
    failed=1
  fi
  return $rc
}
mnt() {  # mount ARGS... TARGET: remembered for the clean-up
  mount "$@"
  mounted+=("${!#}")
}

step "debootstrap bookworm (minbase + sudo git) from $mirror" \
  debootstrap --variant=minbase --include=sudo,git bookworm "$root" "$mirror" || exit 1
# The mirror's own apt sources, as on this machine: main, updates and security.
cat >"$root/etc/apt/sources.list" <<SOURCES
deb ${mirror%/} bookworm main
deb ${mirror%/} bookworm-updates main
deb ${mirror%/}-security bookworm-security main
SOURCES
[ -r /etc/resolv.conf ] && cp -L /etc/resolv.conf "$root/etc/resolv.conf"
echo fresh >"$root/etc/hostname"
echo "127.0.1.1 fresh $(hostname)" >>"$root/etc/hosts"

# "/" a mount of its own, so that the mount table inside shows it as on a machine.
mnt --bind "$root" "$root"
mnt -t proc proc "$root/proc"
mnt -t sysfs sysfs "$root/sys"
mnt --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mnt -t tmpfs -o mode=1777 tmpfs "$root/tmp"

in_root() {  # user, command line: a login-like clean environment, no display
  local user=$1 home
  shift
  home=$(chroot "$root" getent passwd "$user" | cut -d: -f6)
  chroot "$root" setpriv --reuid="$user" --regid="$(chroot "$root" id -g "$user")" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" TERM=dumb LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "$*"
}
# The README's first command: no display, so one line saying so, then korvel-find's output.
run_command() {
  local user=$1 out
  out=$(in_root "$user" 'cd ~/korvel && sudo scripts/run.sh' 2>&1) || { echo "$out"; return 1; }
  echo "$out"
  grep -q 'no display can be reached' <<<"$out" && grep -q 'There are \[' <<<"$out"
}
test_command() {
  in_root "$1" 'cd ~/korvel && sudo scripts/test.sh'
}
# The README's Debian package: made, installed with apt, present, removed cleanly.
package_command() {
  in_root "$1" 'set -e; cd ~/korvel
    ninja -C build >/dev/null && (cd build && cpack -G DEB >/dev/null)
    sudo apt install -y ./build/korvel_*.deb
    dpkg -L korvel >/tmp/korvel.files
    command -v korvel korvel-find && korvel-find --version
    man -w korvel korvel-find
    desktop-file-validate /usr/share/applications/korvel.desktop
    bash -c ". /usr/share/bash-completion/bash_completion; _completion_loader korvel-find;
      complete -p korvel-find"
    sudo apt remove -y korvel
    left=0
    while read -r f; do [ -f "$f" ] && { echo "left behind: $f"; left=1; }; done </tmp/korvel.files
    exit $left'
}
clone() {  # user, home
  git clone -q --no-local "$top" "$root$2/korvel"
  chroot "$root" chown -R "$1:" "$2/korvel"
}

if [ "$only" != user ]; then
  step "root: clone into /root" clone root /root
  step "root: sudo scripts/run.sh" run_command root || true
  step "root: sudo scripts/test.sh" test_command root || true
fi
if [ "$only" != root ]; then
  chroot "$root" useradd -m -s /bin/bash newcomer
  chmod 0700 "$root/home/newcomer"
  echo 'newcomer ALL=(ALL:ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/newcomer"
  chmod 0440 "$root/etc/sudoers.d/newcomer"
  step "user: clone into a 0700 /home/newcomer" clone newcomer /home/newcomer
  step "user: sudo scripts/run.sh" run_command newcomer || true
  step "user: build/ is the user's" \
    bash -c "[ -z \"\$(find '$root/home/newcomer/korvel' ! -user \$(chroot '$root' id -u newcomer) | head -n 1)\" ]" || true
  step "user: sudo scripts/test.sh" test_command newcomer || true
  step "user: sudo apt install ./build/korvel_*.deb, then apt remove" package_command newcomer || true
  step "user: nothing in the clone is left to root" \
    bash -c "[ -z \"\$(find '$root/home/newcomer/korvel' ! -user \$(chroot '$root' id -u newcomer) | head -n 1)\" ]" || true
fi
[ $failed -eq 0 ] && echo "fresh-check: every step passed" || echo "fresh-check: some steps failed"
exit $failed
