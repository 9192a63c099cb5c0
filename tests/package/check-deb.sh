#!/usr/bin/env bash
# Inspects the two Debian packages made by make-deb.sh: check-deb.sh DEB_DIR
# - their files: each program with its manual page, copyright and change log, the README with
#   talvorix and the font acknowledgements with miralto, nothing outside /usr;
# - Debian's rules: stripped programs, documents over 4 KB gzip-compressed, the copyright
#   referring to the system's GPL instead of another copy, and lintian without a warning;
# - their fields: the name, the version, and a dependency on the package of every shared library
#   that the program loads (so that apt can pull them into a machine that has none of them),
#   and no SDL2 for the station, so that a PC without a display needs none;
# - the programs unpacked into a temporary root answer --version.
set -euo pipefail
dir="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files each package must hold, beside its program, manual page, copyright and change log.
declare -A extra_files=(
  [talvorix]="./usr/share/doc/talvorix/README.md.gz ./usr/share/doc/talvorix/docs/protocol.md.gz"
  [miralto]="./usr/share/doc/miralto/Hershey-fonts.txt ./usr/share/doc/miralto/console-fonts.txt"
)

check_files() {  # PACKAGE LIST
  local package="$1" list="$2" f outside extra
  read -ra extra <<<"${extra_files[$package]}"
  for f in "./usr/bin/$package" "./usr/share/man/man1/$package.1.gz" \
           "./usr/share/doc/$package/copyright" "./usr/share/doc/$package/changelog.Debian.gz" \
           "${extra[@]}"; do
    grep -qE " $f\$" "$list" || fail "$f is not in the $package package"
  done
  grep -qE "^-rwxr-xr-x root/root .* \./usr/bin/$package\$" "$list" ||
    fail "$package is not an executable owned by root: $(grep "usr/bin/$package" "$list")"
  outside="$(awk '{print $NF}' "$list" | grep -vE '^\./(usr(/.*)?)?/?$' || true)"
  [ -z "$outside" ] || fail "files outside /usr in $package: $outside"
  # A build path or a local prefix leaking into the package.
  ! grep -qE '\./usr/local|_CPack_Packages|/build[-/]' "$list" || fail "stray paths in $package"
}

check_depends() {  # PACKAGE DEB ROOT
  local package="$1" deb="$2" root="$3" depends depend_names bin lib path owner
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "$package Depends: $depends"
  # The package names alone, one per line ("libc6 (>= 2.34), libfoo | libbar" -> libc6, libfoo, libbar).
  depend_names="$(tr ',|' '\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | sed '/^$/d')"
  bin="$root/usr/bin/$package"
  # Every shared library the program needs must come from a package named in Depends.
  for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path="$(ldd "$bin" | awk -v l="$lib" '$1 == l {print $3}')"
    [ -n "$path" ] || fail "$package: $lib not found by ldd"
    owner="$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)" ||
      owner=""
    [ -n "$owner" ] || owner="$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)"
    [ -n "$owner" ] || fail "$package: no package owns $path"
    grep -qxF "$owner" <<<"$depend_names" || fail "$package needs $lib from $owner, not in Depends"
  done
  if [ "$package" = talvorix ] && grep -qi sdl <<<"$depends"; then
    fail "the station depends on SDL2: $depends"
  fi
}

check_debian_rules() {  # PACKAGE ROOT
  local package="$1" root="$2" f
  ! readelf -S "$root/usr/bin/$package" | grep -qE '\.symtab|\.debug_' ||
    fail "$package: /usr/bin/$package is not stripped"
  while IFS= read -r f; do
    case "$f" in
      *.gz | *.png) ;;
      *) [ "$(stat -c %s "$f")" -le 4096 ] || fail "$package: ${f#"$root"} is over 4 KB, not compressed" ;;
    esac
    if zcat -f "$f" | grep -q 'GNU GENERAL PUBLIC LICENSE'; then
      fail "$package: ${f#"$root"} is another copy of the GPL"
    fi
  done < <(find "$root/usr/share/doc" -type f)
  grep -q '/usr/share/common-licenses/GPL-2' "$root/usr/share/doc/$package/copyright" ||
    fail "$package: the copyright file does not refer to /usr/share/common-licenses/GPL-2"
}

check_runs() {  # PACKAGE ROOT
  local package="$1" root="$2" out warn
  out="$("$root/usr/bin/$package" --version </dev/null 2>&1)" || fail "$package --version exited $?"
  grep -q '1\.61' <<<"$out" || fail "$package --version printed: $out"
  # The packed manual page renders from the installed place as well.
  warn="$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$package.1.gz" 2>&1 >/dev/null)"
  [ -z "$warn" ] || fail "$package.1.gz: $warn"
}

debs=()
for package in talvorix miralto; do
  deb="$(ls "$dir/${package}_"*.deb)"
  debs+=("$deb")
  root="$tmp/$package"
  dpkg-deb -c "$deb" >"$tmp/$package.list"
  check_files "$package" "$tmp/$package.list"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "package name of $deb"
  version="$(dpkg-deb -f "$deb" Version)"
  [[ "$version" == 1.61* ]] || fail "$package version is $version"
  dpkg -x "$deb" "$root"
  check_depends "$package" "$deb" "$root"
  check_debian_rules "$package" "$root"
  check_runs "$package" "$root"
done

command -v lintian >/dev/null || fail "lintian is not installed (scripts/packages/test.txt lists it)"
# These packages are not uploaded to Debian, so their first release closes no bug report.
if ! report="$(lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs \
                "${debs[@]}" 2>&1)"; then
  echo "$report" >&2
  fail "lintian finds errors or warnings in the packages"
fi
echo "packages ok: $(basename "${debs[0]}") $(basename "${debs[1]}")"
