# cmake --install into a temporary prefix gives a product that works from that prefix alone.
source "$(dirname "$0")/common.sh"
prefix="$work/prefix"
must cmake --install "$build_dir" --prefix "$prefix" >/dev/null

for file in lib/libbrimhaven.a include/brimhaven/manager/manager.h include/brimhaven/manager/credentials.h \
    lib/cmake/brimhaven/brimhavenConfig.cmake lib/pkgconfig/brimhaven.pc; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
for program in "${programs[@]}"; do
  for file in bin/$program share/man/man1/$program.1.gz share/bash-completion/completions/$program \
      share/zsh/vendor-completions/_$program; do
    [ -e "$prefix/$file" ] || fail "not installed: $file"
  done
done
ls "$prefix"/lib/libbrimhaven.so.* >/dev/null 2>&1 || fail "no shared library installed"
grep -qx "ExecStart=$prefix/bin/brimhaven-agent --listen 127.0.0.1:8219" \
  "$prefix/lib/systemd/system/brimhaven-agent.service" || fail "the agent's unit does not start $prefix/bin/brimhaven-agent"
grep -qx "ExecStart=$prefix/bin/brimhaven-admin relay" "$prefix/lib/systemd/system/brimhaven-relay@.service" ||
  fail "the relay's unit does not start $prefix/bin/brimhaven-admin relay"
[ -e "$prefix/share/doc/brimhaven/environment.cfn.json" ] || fail "not installed: the environment template"

# The shared library: SONAME of the major version, and nothing exported but the brimhaven
# namespace's own (no JSON or XML library instantiations, no standard library ones).
so="$prefix/lib/libbrimhaven.so.0"
[ -e "$so" ] || fail "no libbrimhaven.so.0"
[[ $(must readelf -d "$so") == *"Library soname: [libbrimhaven.so.0]"* ]] || fail "SONAME: $(readelf -d "$so" | grep SONAME)"
exported=$(nm -D --defined-only -C "$so" | cut -d' ' -f3-)
if grep -iE 'nlohmann|pugi' <<<"$exported" | head -n 3 | grep -q .; then
  fail "dependency symbols exported: $(grep -iE 'nlohmann|pugi' <<<"$exported" | head -n 3)"
fi
foreign=$(grep -vE '^((typeinfo( name)?|vtable|VTT|guard variable) for |(non-)?virtual thunk to )?brimhaven::' <<<"$exported" || true)
[ -z "$foreign" ] || fail "symbols outside the brimhaven namespace exported: $(head -n 5 <<<"$foreign")"

# Public headers: every quoted include was turned into <brimhaven/...> of an installed header,
# and nothing private came along.
if grep -rn '#include "' "$prefix/include/brimhaven"; then fail "quoted includes left in installed headers"; fi
grep -rhoE '#include <brimhaven/[^>]+>' "$prefix/include/brimhaven" | sed -E 's/#include <(.*)>/\1/' |
  sort -u | while read -r header; do
    [ -f "$prefix/include/$header" ] || fail "installed headers include $header, which is not installed"
  done
# The installed set is the interface: what the public types need and nothing more. A header that
# joins it (an installed header that came to include an internal one) is a change of the
# interface, made here on purpose.
public_headers="aws/auth/credentials.h aws/config.h aws/endpoints/endpoint.h aws/http/headers.h
  aws/http/transport.h aws/http/url.h closer/context.h closer/env_waker.h closer/signal.h
  core/env.h core/error.h core/export.h core/format.h core/os.h core/result.h core/secure_bytes.h
  core/thread_safety.h
  internal/secret/changeset.h logging/logger.h logging/stream_logger.h manager/config.h
  manager/create_table_options.h manager/credentials.h manager/errors.h manager/get_many.h
  manager/history_entry.h manager/listening.h manager/manager.h
  manager/patch_input.h manager/proxy_statter.h manager/queue_config.h manager/secret.h
  manager/secret_ops_input.h manager/verify_report.h manager/versions_page.h queue/config.h
  resource/kms_key.h"
installed=$(cd "$prefix/include/brimhaven" && find . -type f | sed 's|^\./||' | sort)
expected=$(tr -s ' \n' '\n' <<<"$public_headers" | sed '/^$/d' | sort)
[ "$installed" = "$expected" ] ||
  fail "installed headers differ from the public set: $(diff <(echo "$expected") <(echo "$installed") | grep '^[<>]' | tr '\n' ' ')"
# Every class an installed header defines at namespace level is exported, or has nothing a program
# would have to link: a class without BRIMHAVEN_EXPORT whose out-of-line members the archive
# defines would compile against the headers and fail to link against libbrimhaven.so.
classes=$(awk '
  /^namespace [A-Za-z_:]+ \{/ { ns = $2 }
  /^}  \/\/ namespace/ { ns = "" }
  /^(class|struct) [A-Za-z_][A-Za-z0-9_]*( final)? *(:[^;]*)?\{/ && !/BRIMHAVEN_EXPORT/ && ns != "" {
    name = $2; sub(/[^A-Za-z0-9_].*/, "", name); print ns "::" name
  }' $(find "$prefix/include/brimhaven" -name '*.h') | sort -u)
exported_names=$(nm -D --defined-only -C "$so" | cut -d' ' -f3- | sort -u)
strong=$(nm -C --defined-only "$prefix/lib/libbrimhaven.a" 2>/dev/null | awk '$2 ~ /^[TDRB]$/' | cut -d' ' -f3- | sort -u)
for class in $classes; do
  missing=$(awk -v c="$class::" 'index($0, c) == 1' <<<"$strong" | grep -vxF -f <(echo "$exported_names") | head -n 3 || true)
  [ -z "$missing" ] || fail "installed headers declare $class, which libbrimhaven.so does not export: $missing"
done

# The example, copied out of the tree and configured against the prefix alone: nothing in its
# build may point into the source or build tree.
cp -r "$source_dir/examples" "$work/example-src"
must cmake -S "$work/example-src" -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null
must cmake --build "$work/examples" >/dev/null
if grep -l -e "$source_dir" -e "$build_dir" "$work/examples/build.ninja" "$work/examples/CMakeCache.txt"; then
  fail "the example's build refers to the source or build tree"
fi

# An embedder's program using more of the interface, shared and static, configured without
# libcurl's CMake package (the library has no use for it).
cp -r "$source_dir/tests/packaging/fixtures/consumer" "$work/consumer-src"
must cmake -S "$work/consumer-src" -B "$work/consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_CURL=ON >/dev/null
must cmake --build "$work/consumer" >/dev/null
if ldd "$work/consumer/consumer_static" | grep -q libbrimhaven; then fail "consumer_static uses the shared library"; fi
ldd "$work/consumer/consumer" | grep -q "libbrimhaven.so.0 => $prefix/lib/" || fail "consumer: $(ldd "$work/consumer/consumer")"

# The example and the installed tool against the local stack.
start_stack
for consumer in consumer consumer_static; do
  out=$(must "$work/consumer/$consumer" no-such-environment local)
  [[ $out == *"open failed: object: qzt-brimhaven/brimhaven-configs/no-such-environment.json does not exist"* ]] ||
    fail "$consumer: $out"
  [[ $out == *"acting user: arn:aws:sts::"*":assumed-role/consumer/"* ]] || fail "$consumer: $out"
  [[ $out == *$'\nok' ]] || fail "$consumer: $out"
done
must "$prefix/bin/brimhaven" create example/db/password 's3cret value' >/dev/null
got=$(must "$work/examples/fetch_secret" local example/db/password)
[ "$got" = "s3cret value" ] || fail "fetch_secret printed '$got'"
if out=$("$work/examples/fetch_secret" local example/none 2>&1); then fail "a missing secret succeeded"; fi
[ "$out" = "fetch_secret: no secret named example/none" ] || fail "missing secret: '$out'"
if out=$("$work/examples/fetch_secret" no-such-environment example/db/password 2>&1); then
  fail "an unreadable environment succeeded"
fi
[[ $out == "fetch_secret: object: qzt-brimhaven/brimhaven-configs/no-such-environment.json does not exist"* ]] ||
  fail "unreadable environment: '$out'"

# Update listening: the example reads the secret, listens, and prints the new value of the update
# the tool makes meanwhile (the stack broadcasts it), within a bounded wait.
"$work/examples/fetch_secret" local example/db/password 60 >"$work/listen.out" 2>"$work/listen.err" &
background_pids+=($!)
for _ in $(seq 1 600); do
  grep -q "^fetch_secret: listening" "$work/listen.err" && break
  kill -0 "${background_pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
grep -q "^fetch_secret: listening" "$work/listen.err" || fail "the example did not listen: $(cat "$work/listen.err")"
must "$prefix/bin/brimhaven" update example/db/password 'new value' >/dev/null
wait "${background_pids[-1]}" || fail "the listening example failed: $(cat "$work/listen.err")"
[ "$(cat "$work/listen.out")" = $'s3cret value\nnew value' ] ||
  fail "the listening example printed '$(cat "$work/listen.out")'"

# pkg-config gives the same library to a plain compiler command, with nothing visible but the
# install and the .pc files of what a link needs (libcrypto, and libssl and pugixml for the
# static library).
pc_deps="$work/pc-deps"
mkdir -p "$pc_deps"
for module in libcrypto libssl pugixml; do
  cp "$(pkg-config --variable=pcfiledir "$module")/$module.pc" "$pc_deps/"
done
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$pc_deps"
unset PKG_CONFIG_PATH
[ "$(must pkg-config --modversion brimhaven)" = "$(must "$prefix/bin/brimhaven" --version | awk '{print $NF}' | sed 's/^v//')" ] ||
  fail "pkg-config version differs from the tool's"
flags=$(must pkg-config --cflags --libs brimhaven)
include_dir=$(tr ' ' '\n' <<<"$flags" | sed -n 's/^-I//p' | head -n 1)
[ -n "$include_dir" ] && [ "$(realpath "$include_dir")" = "$(realpath "$prefix/include")" ] ||
  fail "pkg-config flags: $flags"
[[ " $flags " == *" -lbrimhaven "* ]] || fail "pkg-config flags: $flags"
# The flags alone compile the headers, with the compiler's own default language standard.
must c++ -c -o "$work/fetch_pc.o" "$source_dir/examples/fetch_secret.cpp" \
  $(pkg-config --cflags brimhaven) >/dev/null
must c++ -o "$work/fetch_pc" "$work/fetch_pc.o" $(pkg-config --libs brimhaven) >/dev/null
# The static library links with nothing but what brimhaven-static.pc names.
must c++ -o "$work/fetch_static" "$work/examples/CMakeFiles/fetch_secret.dir/fetch_secret.cpp.o" \
  $(pkg-config --libs brimhaven-static) >/dev/null
if ldd "$work/fetch_static" | grep -q brimhaven; then fail "fetch_static uses the shared library"; fi

# Man pages render; completion loads in bash and completes commands and flags.
for program in "${programs[@]}"; do
  page=$(MANWIDTH=100 must man -l "$prefix/share/man/man1/$program.1.gz")
  # The agent has no commands: its page lists its options.
  section=COMMANDS
  [ "$program" = brimhaven-agent ] && section=OPTIONS
  grep -q "$section" <<<"$page" || fail "$program.1.gz has no $section section"
done
grep -q -- "--role-arn" <<<"$(MANWIDTH=100 man -l "$prefix/share/man/man1/brimhaven.1.gz")" ||
  fail "brimhaven.1.gz lacks the commands' flags"
for program in "${programs[@]}"; do
  page=$(MANWIDTH=100 must man -l "$prefix/share/man/man1/$program.1.gz")
  for section in ENVIRONMENT FILES "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$page" || fail "$program.1.gz has no $section section"
  done
done
grep -q "GET /v1/secrets/NAME" <<<"$(MANWIDTH=100 man -l "$prefix/share/man/man1/brimhaven-agent.1.gz")" ||
  fail "brimhaven-agent.1.gz does not describe the HTTP interface"
complete_words() {
  bash --norc -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _${COMP_WORDS[0]//-/_}; echo "${COMPREPLY[*]}"' \
    _ "$prefix/share/bash-completion/completions/$1" "$@"
}
[ "$(complete_words brimhaven ge)" = "get get-versions get-encrypted" ] ||
  fail "bash completion of 'ge': '$(complete_words brimhaven ge)'"
[[ " $(complete_words brimhaven get --r) " == *" --role-arn "* ]] ||
  fail "bash completion of 'get --r': '$(complete_words brimhaven get --r)'"
[ -z "$(complete_words brimhaven get --role-arn "")" ] || fail "completed the value of --role-arn"
if ((has_admin)); then
  [ "$(complete_words brimhaven-admin buildi)" = "buildinfo" ] ||
    fail "bash completion of 'brimhaven-admin buildi': '$(complete_words brimhaven-admin buildi)'"
fi
if ((has_agent)); then
  [ "$(complete_words brimhaven-agent --tok)" = "--token-file" ] ||
    fail "bash completion of 'brimhaven-agent --tok': '$(complete_words brimhaven-agent --tok)'"
fi
# Profiles after -p (from the shared files of HOME), programs after exec's "--", files where a
# flag or command takes one, the account flags before the command, and no deprecated flag.
completion_home="$work/completion-home"
mkdir -p "$completion_home/.aws" "$work/completion-cwd"
printf '[default]\n[profile ci]\nregion = us-west-2\n' >"$completion_home/.aws/config"
printf '[ops]\naws_access_key_id = x\n' >"$completion_home/.aws/credentials"
touch "$work/completion-cwd/token.txt"
completes() {  # completes <expected> <program> <words...>
  local expected=$1 got
  shift
  got=$(cd "$work/completion-cwd" && HOME="$completion_home" AWS_CONFIG_FILE= AWS_SHARED_CREDENTIALS_FILE= \
    complete_words "$@")
  [ "$got" = "$expected" ] || fail "bash completion of '$*': '$got', not '$expected'"
}
completes "ci default ops" brimhaven get -p ""
completes "ci default ops" brimhaven --profile ""
completes "get get-versions get-encrypted" brimhaven -p ci ge
completes "token.txt" brimhaven exec --env A=b -- cat tok
completes "token.txt" brimhaven import tok
completes "token.txt" brimhaven export --output tok
[[ " $(complete_words brimhaven exec --env A=b -- bas) " == *" bash "* ]] ||
  fail "bash completion of a program after exec's --: '$(complete_words brimhaven exec -- bas)'"
if [[ " $(complete_words brimhaven put --) " == *" --master-key "* || " $(complete_words brimhaven get --) " == *" --table-name "* ]]; then
  fail "bash completion offers deprecated flags: $(complete_words brimhaven put --)"
fi
if ((has_agent)); then completes "token.txt" brimhaven-agent --token-file tok; fi

if command -v zsh >/dev/null; then
  for program in "${programs[@]}"; do
    must zsh -n "$prefix/share/zsh/vendor-completions/_$program" >/dev/null
  done
fi
echo "ok"
