#!/usr/bin/env bash
# Makes the screenshots of `shelf page` kept in docs/ (page-light.png,
# page-dark.png): the demo's BBS (mkbbs with scripts/demo.sh's arguments) in
# a temporary directory, its page with the demo's limits, a stricter sweep
# into a quarantine beside it, and the page again, which then shows the run
# and the change since; headless Chromium draws the top of it in the light
# and the dark scheme. Needs the programs in build/bin/ (scripts/demo.sh
# builds them; BIN=DIR for others) and chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin=${BIN:-$root/build/bin}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bin/mkbbs" "$work/demo-bbs" --files 400 --libraries 6 --seed 1 >/dev/null
cd "$work/demo-bbs"
page=(page --title "The Demo BBS" -D 5 -A 365 --keep-under 16K --quarantine "$work/quarantine" -o "$work/page.html")
"$bin/shelf" "${page[@]}"
"$bin/shelf" sweep -D 2 -A 1000 --quarantine "$work/quarantine" >/dev/null 2>&1
"$bin/shelf" "${page[@]}"

sandbox=()
[[ $(id -u) == 0 ]] && sandbox=(--no-sandbox)
for scheme in light dark; do
  dark=()
  [[ $scheme == dark ]] && dark=(--force-dark-mode)
  chromium --headless --disable-gpu "${sandbox[@]}" "${dark[@]}" --user-data-dir="$work/profile" \
    --proxy-server=127.0.0.1:9 "--host-resolver-rules=MAP * ~NOTFOUND" --hide-scrollbars \
    --window-size=1200,2300 --screenshot="$root/docs/page-$scheme.png" "file://$work/page.html" \
    >/dev/null 2>&1
  echo "docs/page-$scheme.png"
done
