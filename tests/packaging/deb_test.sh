# cpack -G DEB gives the three packages Debian would: their contents (dpkg -c), control data and
# dependencies, no lintian error, and programs and a library that work unpacked (dpkg -x) into an
# empty root.
source "$(dirname "$0")/common.sh"
# The packages and CPack's staging go to a folder of this test's own, out of the build tree.
must cpack -G DEB -B "$work/packages" --config "$build_dir/CPackConfig.cmake" >/dev/null

runtime=$(ls "$work"/packages/brimhaven_*.deb) || fail "no brimhaven package"
library=$(ls "$work"/packages/libbrimhaven0_*.deb) || fail "no libbrimhaven0 package"
dev=$(ls "$work"/packages/libbrimhaven-dev_*.deb) || fail "no libbrimhaven-dev package"
version=$(must dpkg-deb -f "$library" Version)
multiarch=$(must dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir="usr/lib/$multiarch"

# lintian: no error (warnings are reported, not failures).
command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup installs it)"
report=$(lintian --tag-display-limit 0 "$runtime" "$library" "$dev" 2>&1 | grep -v 'running with root privileges') || true
if grep -q '^E: ' <<<"$report"; then fail "lintian errors:"$'\n'"$(grep '^E: ' <<<"$report")"; fi
[ -z "$report" ] || echo "lintian: $report" >&2
# Built hardened, as Debian's own packages are: lintian has no hardening note, at any level.
hardening=$(lintian -I --tag-display-limit 0 "$runtime" "$library" 2>&1 | grep -E 'hardening-' || true)
[ -z "$hardening" ] || fail "lintian hardening notes:"$'\n'"$hardening"

# Dependencies: shared libraries from dpkg-shlibdeps; nothing of libcurl.
depends() { must dpkg-deb -f "$1" Depends; }
for need in libc6 libssl3; do
  [[ $(depends "$runtime") == *"$need"* ]] || fail "brimhaven does not depend on $need: $(depends "$runtime")"
done
for need in libc6 libstdc++6 libssl3 libpugixml; do
  [[ $(depends "$library") == *"$need"* ]] || fail "libbrimhaven0 does not depend on $need: $(depends "$library")"
done
[[ $(depends "$dev") == *"libbrimhaven0 (= $version)"* ]] || fail "libbrimhaven-dev Depends: $(depends "$dev")"
for package in "$runtime" "$library" "$dev"; do
  [[ $(depends "$package") != *libcurl* ]] || fail "$package depends on libcurl: $(depends "$package")"
done

# The runtime library's control files: shlibs for packages built against it, the ldconfig trigger.
control="$work/control"
must dpkg-deb -e "$library" "$control" >/dev/null
[ "$(cat "$control/shlibs")" = "libbrimhaven 0 libbrimhaven0 (>= $version)" ] ||
  fail "shlibs: $(cat "$control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "triggers: $(cat "$control/triggers" 2>&1)"

# Contents: each file in the package that should hold it, and nowhere else.
contents() { must dpkg -c "$1" | awk '{print $6}' | sed 's|^\./||'; }
runtime_files=$(contents "$runtime")
library_files=$(contents "$library")
dev_files=$(contents "$dev")
expect() {  # expect <listing> <package> <path>...
  local listing=$1 package=$2
  shift 2
  for path in "$@"; do grep -qxF "$path" <<<"$listing" || fail "$package lacks $path"; done
}
for program in "${programs[@]}"; do
  expect "$runtime_files" brimhaven usr/bin/$program usr/share/man/man1/$program.1.gz \
    usr/share/bash-completion/completions/$program usr/share/zsh/vendor-completions/_$program
done
expect "$runtime_files" brimhaven usr/lib/systemd/system/brimhaven-agent.service \
  "usr/lib/systemd/system/brimhaven-relay@.service" usr/share/doc/brimhaven/environment.cfn.json
expect "$library_files" libbrimhaven0 "$libdir/libbrimhaven.so.0" "$libdir/libbrimhaven.so.${version%-*}"
expect "$dev_files" libbrimhaven-dev "$libdir/libbrimhaven.so" "$libdir/libbrimhaven.a" \
  usr/include/brimhaven/manager/manager.h usr/include/brimhaven/manager/credentials.h \
  "$libdir/cmake/brimhaven/brimhavenConfig.cmake" "$libdir/cmake/brimhaven/brimhavenTargets.cmake" \
  "$libdir/pkgconfig/brimhaven.pc" "$libdir/pkgconfig/brimhaven-static.pc"
for package in brimhaven libbrimhaven0 libbrimhaven-dev; do
  case $package in
    brimhaven) listing=$runtime_files ;;
    libbrimhaven0) listing=$library_files ;;
    *) listing=$dev_files ;;
  esac
  expect "$listing" $package usr/share/doc/$package/copyright usr/share/doc/$package/changelog.Debian.gz
  if grep -E '^usr/lib/[^/]+$|^usr/share/man/.*[0-9]$' <<<"$listing"; then
    fail "$package has files outside the multiarch folder or uncompressed man pages"
  fi
done
if grep -q 'libbrimhaven' <<<"$runtime_files"; then fail "brimhaven holds library files"; fi
if grep '\.so' <<<"$dev_files" | grep -qv 'libbrimhaven\.so$'; then fail "libbrimhaven-dev holds the runtime library"; fi

root="$work/root"
for package in "$runtime" "$library" "$dev"; do must dpkg -x "$package" "$root" >/dev/null; done

# The agent's unit starts the packaged program; completion needs bash-completion, recommended.
grep -qx 'ExecStart=/usr/bin/brimhaven-agent --listen 127.0.0.1:8219' \
  "$root/usr/lib/systemd/system/brimhaven-agent.service" || fail "the agent's unit: $(cat "$root/usr/lib/systemd/system/brimhaven-agent.service")"
[ "$(must dpkg-deb -f "$runtime" Recommends)" = bash-completion ] ||
  fail "brimhaven Recommends: $(dpkg-deb -f "$runtime" Recommends)"

# The documents: a machine-readable copyright file, a Debian changelog for this version.
doc="$root/usr/share/doc/libbrimhaven0"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright: $(head -n 1 "$doc/copyright")"
[[ $(gzip -dc "$doc/changelog.Debian.gz" | head -n 1) == "brimhaven ($version) "* ]] ||
  fail "changelog: $(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)"
# The static library without its debug information (Debian strips it as dh_strip does).
if readelf -S --wide "$root/$libdir/libbrimhaven.a" | grep -q '\.debug_'; then fail "libbrimhaven.a keeps debug sections"; fi

tool_version=$(must "$root/usr/bin/brimhaven" --version)
[[ $tool_version == "brimhaven version v"* ]] || fail "brimhaven --version: $tool_version"
if ((has_admin)); then
  info=$(must "$root/usr/bin/brimhaven-admin" buildinfo)
  [[ $info == '{"toolchain":"'*'","revision":"'"${tool_version##* }"'","svcname":"'*'"}' ]] ||
    fail "brimhaven-admin buildinfo: $info"
fi
# The shared library's dependencies are resolved on this system, and a program links against the
# unpacked development package through its multiarch CMake package.
so="$root/$libdir/libbrimhaven.so.0"
if ldd "$so" | grep -q "not found"; then fail "$(ldd "$so")"; fi
cp -r "$source_dir/tests/packaging/fixtures/consumer" "$work/consumer-src"
must cmake -S "$work/consumer-src" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON >/dev/null
must cmake --build "$work/consumer" --target consumer >/dev/null
ldd "$work/consumer/consumer" | grep -q "libbrimhaven.so.0 => $root/$libdir/" ||
  fail "consumer: $(ldd "$work/consumer/consumer")"
echo "ok"
