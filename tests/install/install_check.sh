#!/usr/bin/env bash
# install_check.sh WORK: checks the Debian package installed under /usr as a
# sysop meets it, working in the folder WORK: `man 5 shelf.toml` opens, the
# example policy passes `shelf run --check` in a BBS made by mkbbs, and an
# interactive bash with bash-completion, in tmux, completes `shelf sw` to
# `shelf sweep` and lists sh_sw's options for `sh_sw -`. Prints what is wrong
# and exits 1 on a fault.
set -euo pipefail
work=$1
fail() { echo "install_check: $*" >&2; exit 1; }

# The policy file's own manual page, found by section and name.
[[ $(man -w 5 shelf.toml) == /usr/share/man/man5/shelf.toml.5.gz ]] ||
  fail "man -w 5 shelf.toml: $(man -w 5 shelf.toml 2>&1)"
page=$(MANPAGER=cat MANWIDTH=80 man 5 shelf.toml 2>&1) || fail "man 5 shelf.toml: $page"
[[ $page == *"SHELF.TOML(5)"*"[monitor]"* ]] || fail "man 5 shelf.toml showed: ${page:0:300}"

# The example policy, against a sample BBS made by the installed mkbbs.
/usr/bin/mkbbs "$work/bbs" --files 60 --libraries 3 --seed 5 >/dev/null
said=$(cd "$work/bbs" && /usr/bin/shelf run --check --config /usr/share/doc/shelf-sweeper/examples/shelf.toml 2>&1) ||
  fail "shelf run --check of the example policy: $said"

# Completion in an interactive bash, typed with <TAB> in tmux on a server
# of this test's own (its socket in WORK), which goes when the test ends.
command -v tmux >/dev/null || fail "no tmux"
[[ -f /usr/share/bash-completion/bash_completion ]] || fail "no bash-completion (the package recommends it)"
socket=$work/tmux.socket
tmux_() { tmux -S "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server 2>/dev/null || true' EXIT
tmux_ new-session -d -x 160 -y 40 -c "$work/bbs" \
  "env -i HOME=$work TERM=xterm PATH=/usr/bin:/bin PS1='$ ' bash --noprofile --norc -i"

# screenShows TEXT: waits up to 10 s for TEXT on the screen.
screenShows() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ $(tmux_ capture-pane -p) == *"$1"* ]] && return 0
    sleep 0.1
  done
  return 1
}
tmux_ send-keys '. /usr/share/bash-completion/bash_completion; echo loaded' Enter
screenShows $'\nloaded' || fail "bash-completion did not load: $(tmux_ capture-pane -p)"
tmux_ send-keys 'shelf sw' Tab
screenShows '$ shelf sweep' || fail "'shelf sw<TAB>' gave: $(tmux_ capture-pane -p | grep 'shelf sw')"
tmux_ send-keys C-u 'sh_sw -' Tab Tab
screenShows '-K' || fail "'sh_sw -<TAB><TAB>' gave: $(tmux_ capture-pane -p)"
listed=" $(tmux_ capture-pane -p | sed -n '/\$ sh_sw -$/,$p' | tail -n +2 | tr -s ' \n' '  ') "
for option in -d -a -t -L -K -A -D -o; do
  [[ $listed == *" $option "* ]] || fail "'sh_sw -<TAB><TAB>' does not list $option: $listed"
done
