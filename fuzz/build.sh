#!/usr/bin/env bash
# Builds and runs the fuzz targets (not part of the CMake build or CI).
#
#   fuzz/build.sh [TARGET]            build fuzz/out/<TARGET>_fuzz
#   fuzz/build.sh [TARGET] run [SECS] build, then fuzz for SECS seconds (default 60) from the
#                                     target's seed corpus
#
# TARGET is one of yaml (the default: the YAML loader and writer, the frontmatter split), json
# (the strict JSON reader and writer), transcript (the transcript line reader) or mcp (one MCP
# request line through the server loop).
#
# libFuzzer comes with clang. The code needs <expected>, which clang reads from libstdc++ only
# from clang 16 on; with an older clang the target is compiled by g++ with ASan/UBSan and
# -fsanitize-coverage=trace-pc,trace-cmp, and coverage_shim.c turns GCC's edge hook into
# counters that libFuzzer reads. The sources under test are compiled with the sanitizers; the
# rest of the tree is linked from a plain build (VELLUMIO_FUZZ_BUILD names an existing build
# folder to link from instead of building build-fuzz).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz/out"
build="${VELLUMIO_FUZZ_BUILD:-$root/build-fuzz}"

target=yaml
case "${1:-}" in yaml|json|transcript|mcp) target="$1"; shift ;; esac
mkdir -p "$out" "$out/corpus-$target"

case "$target" in
  yaml)
    srcs=("$root"/src/ground/util/yaml.cpp "$root"/src/ground/util/yaml_load.cpp "$root"/src/ground/util/yaml_emit.cpp
          "$root"/src/domain/vault/frontmatter.cpp "$root"/src/ground/util/contained.cpp
          "$root"/src/ground/util/atomic.cpp)
    link_from=vellumio_util ;;
  json)
    srcs=("$root"/src/ground/util/json.cpp)
    link_from=vellumio_util ;;
  transcript)
    srcs=("$root"/src/domain/vault/markdown/transcript.cpp)
    link_from=vellumio-mcp ;;
  mcp)
    srcs=("$root"/src/domain/mcp_core/mcp_server.cpp)
    link_from=vellumio-mcp ;;
esac
srcs+=("$root/fuzz/${target}_fuzz.cpp")

if [ -z "${VELLUMIO_FUZZ_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target "$link_from" >/dev/null
fi
if [ "$link_from" = vellumio_util ]; then
  libs=("$build"/src/ground/util/libvellumio_util.a
        $(pkg-config --libs yaml-0.1 icu-uc icu-i18n) -lstb -lspdlog -lfmt -lcrypto -lpthread)
else
  # The program's own link line, less its main object: every library the sources need.
  # The build is Ninja's: its last command for the program is the link line.
  line="$(cd "$build" && ninja -t commands "$link_from" | tail -1)"
  line="${line%&& :}"
  read -r -a link <<<"$(sed -e 's/^.* -o [^ ]* //' <<<"$line")"
  libs=()
  for item in "${link[@]}"; do
    case "$item" in
      CMakeFiles/*|*/CMakeFiles/*) ;;
      -Wl,-rpath,*) libs+=("$item") ;;
      /*|-*) libs+=("$item") ;;
      *) libs+=("$build/$item") ;;
    esac
  done
fi
includes=($(for f in ground platform domain media services app entry; do echo -I"$root/src/$f"; done) $(pkg-config --cflags-only-I libsecret-1 2>/dev/null || true))
sanitize=(-fsanitize=address,undefined -fno-omit-frame-pointer -g -O1)

if echo '#include <expected>
int main() { std::expected<int, int> e = 1; return *e - 1; }' |
   clang++ -std=c++2b -x c++ - -o /dev/null 2>/dev/null; then
  clang++ -std=c++2b "${sanitize[@]}" -fsanitize=fuzzer "${includes[@]}" "${srcs[@]}" \
    -Wl,--allow-multiple-definition "${libs[@]}" -o "$out/${target}_fuzz"
else
  fuzzer_lib="$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)"
  [ -f "$fuzzer_lib" ] ||
    fuzzer_lib="$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | tail -1)"
  gcc -O2 -c "$root/fuzz/coverage_shim.c" -o "$out/coverage_shim.o"
  g++ -std=c++2b "${sanitize[@]}" -fsanitize-coverage=trace-pc,trace-cmp "${includes[@]}" \
    "${srcs[@]}" "$out/coverage_shim.o" \
    -Wl,--allow-multiple-definition "$fuzzer_lib" "${libs[@]}" -o "$out/${target}_fuzz"
fi
echo "built $out/${target}_fuzz"

if [ "${1:-}" = run ]; then
  "$out/${target}_fuzz" -max_total_time="${2:-60}" -max_len=4096 -timeout=10 \
    -artifact_prefix="$out/${target}-" "$out/corpus-$target" "$root/fuzz/corpus/$target"
fi
