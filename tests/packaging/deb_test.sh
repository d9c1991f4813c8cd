# cpack -G DEB gives packages with their dependencies declared, whose programs work unpacked
# (dpkg -x) into an empty root.
source "$(dirname "$0")/common.sh"
# The packages and CPack's staging go to a folder of this test's own, out of the build tree.
must cpack -G DEB -B "$work/packages" --config "$build_dir/CPackConfig.cmake" >/dev/null

runtime=$(ls "$work"/packages/brimhaven_*.deb) || fail "no brimhaven package"
dev=$(ls "$work"/packages/libbrimhaven-dev_*.deb) || fail "no libbrimhaven-dev package"

depends=$(must dpkg-deb -f "$runtime" Depends)
for library in libc6 libstdc++6 libcurl4 libssl3; do
  [[ $depends == *"$library"* ]] || fail "brimhaven does not depend on $library: $depends"
done
[[ $(must dpkg-deb -f "$dev" Depends) == *"brimhaven (= "* ]] || fail "libbrimhaven-dev Depends"

root="$work/root"
must dpkg -x "$runtime" "$root" >/dev/null
must dpkg -x "$dev" "$root" >/dev/null
version=$(must "$root/usr/bin/brimhaven" --version)
[[ $version == "brimhaven version v"* ]] || fail "brimhaven --version: $version"
if ((has_admin)); then
  info=$(must "$root/usr/bin/brimhaven-admin" buildinfo)
  [[ $info == '{"toolchain":"'*'","revision":"'"${version##* }"'","svcname":"'*'"}' ]] ||
    fail "brimhaven-admin buildinfo: $info"
fi
for program in "${programs[@]}"; do
  for file in usr/bin/$program usr/share/man/man1/$program.1 \
      usr/share/bash-completion/completions/$program; do
    [ -e "$root/$file" ] || fail "not packaged: $file"
  done
done
for file in usr/include/brimhaven/manager/manager.h usr/lib/cmake/brimhaven/brimhavenTargets.cmake \
    usr/lib/pkgconfig/brimhaven.pc usr/lib/libbrimhaven.a; do
  [ -e "$root/$file" ] || fail "not packaged: $file"
done
# The shared library's dependencies are resolved on this system.
so=$(ls "$root"/usr/lib/libbrimhaven.so.*.* 2>/dev/null | head -n 1) || fail "no shared library packaged"
if ldd "$so" | grep -q "not found"; then fail "$(ldd "$so")"; fi
echo "ok"
