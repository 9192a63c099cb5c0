#!/usr/bin/env bash
# Inspects the Debian package made by make-deb.sh: check-deb.sh DEB_DIR
# - its files: both programs, both manual pages, the licence texts, nothing outside /usr;
# - its fields: the name, the version, and a dependency on the package of every shared library
#   that the programs load (so that apt can pull them into a machine that has none of them);
# - the programs unpacked into a temporary root answer --version.
set -euo pipefail
deb="$(ls "$1"/*.deb)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

dpkg-deb -c "$deb" >"$tmp/list"
for f in ./usr/bin/talvorix ./usr/bin/miralto \
         ./usr/share/man/man1/talvorix.1.gz ./usr/share/man/man1/miralto.1.gz \
         ./usr/share/doc/talvorix/copyright ./usr/share/doc/talvorix/LICENSE \
         ./usr/share/doc/talvorix/Hershey-fonts.txt ./usr/share/doc/talvorix/console-fonts.txt \
         ./usr/share/doc/talvorix/README.md; do
  grep -qE " $f\$" "$tmp/list" || fail "$f is not in the package"
done
grep -qE '^-rwxr-xr-x root/root .* \./usr/bin/talvorix$' "$tmp/list" ||
  fail "talvorix is not an executable owned by root: $(grep usr/bin/talvorix "$tmp/list")"
outside="$(awk '{print $NF}' "$tmp/list" | grep -vE '^\./(usr(/.*)?)?/?$' || true)"
[ -z "$outside" ] || fail "files outside /usr: $outside"
# A build path or a local prefix leaking into the package.
! grep -qE '\./usr/local|_CPack_Packages|/build[-/]' "$tmp/list" || fail "stray paths in the package"

[ "$(dpkg-deb -f "$deb" Package)" = talvorix ] || fail "package name"
version="$(dpkg-deb -f "$deb" Version)"
[[ "$version" == 1.61* ]] || fail "version is $version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
# The package names alone, one per line ("libc6 (>= 2.34), libfoo | libbar" -> libc6, libfoo, libbar).
depend_names="$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | sed '/^$/d')"

dpkg -x "$deb" "$tmp/root"
for prog in talvorix miralto; do
  bin="$tmp/root/usr/bin/$prog"
  # Every shared library the program needs must come from a package named in Depends.
  for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(ldd "$bin" | awk -v l="$lib" '$1 == l {print $3}')"
    [ -n "$path" ] || fail "$prog: $lib not found by ldd"
    owner="$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)" ||
      owner=""
    [ -n "$owner" ] || owner="$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)"
    [ -n "$owner" ] || fail "$prog: no package owns $path"
    grep -qxF "$owner" <<<"$depend_names" || fail "$prog needs $lib from $owner, not in Depends"
  done
  out="$("$bin" --version </dev/null 2>&1)" || fail "$prog --version exited $?"
  grep -q '1\.61' <<<"$out" || fail "$prog --version printed: $out"
done
# The packed manual pages render from the installed place as well.
for page in talvorix miralto; do
  warn="$(MANWIDTH=80 man --warnings -l "$tmp/root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)"
  [ -z "$warn" ] || fail "$page.1.gz: $warn"
done
echo "package ok: $(basename "$deb")"
