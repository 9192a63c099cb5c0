#!/usr/bin/env bash
# The manual pages render without a warning, and talvorix(1) explains every time-out message
# that the station program can print: man-check.sh SOURCE_DIR
set -euo pipefail
src="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
for page in talvorix miralto; do
  for width in 80 65; do
    warn="$(MANWIDTH=$width man --warnings -l "$src/man/$page.1" 2>&1 >/dev/null)"
    [ -z "$warn" ] || fail "$page.1 at width $width: $warn"
  done
done

# Render on one long line per paragraph, so that a message is never split by filling.
text="$(MANWIDTH=1000 man -l "$src/man/talvorix.1" 2>/dev/null | sed 's/  */ /g')"
found=0
while IFS= read -r message; do
  found=$((found + 1))
  plain="$(tr -s ' ' <<<"$message")"
  grep -qF -- "$plain" <<<"$text" || fail "talvorix.1 does not explain \"$message\""
done < <(grep -rhoE '"(\\n)?Timed out [^"%]*"' "$src/station" --include='*.cpp' --include='*.h' |
         sed -e 's/^"//' -e 's/"$//' -e 's/^\\n//' | sort -u)
echo "manual pages render cleanly; $found time-out messages of the station explained"
