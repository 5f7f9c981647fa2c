#!/usr/bin/env bash
# Builds and runs the YAML fuzz target (not part of the CMake build or CI).
#
#   fuzz/build.sh            build fuzz/out/yaml_fuzz
#   fuzz/build.sh run [SECS] build, then fuzz for SECS seconds (default 60) from the seed corpus
#
# libFuzzer comes with clang. The code needs <expected>, which clang reads from libstdc++ only
# from clang 16 on; with an older clang the target is compiled by g++ with ASan/UBSan and
# -fsanitize-coverage=trace-pc,trace-cmp, and coverage_shim.c turns GCC's edge hook into
# counters that libFuzzer reads. The rest of the tree is linked from a plain build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/fuzz/out"
build="$root/build-fuzz"
mkdir -p "$out" "$out/corpus"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target vellumio_util >/dev/null

fuzzer_lib="$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)"
[ -f "$fuzzer_lib" ] || fuzzer_lib="$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a | tail -1)"

srcs=("$root"/src/util/yaml.cpp "$root"/src/util/yaml_load.cpp "$root"/src/util/yaml_emit.cpp
      "$root"/src/vault/frontmatter.cpp "$root"/src/vault/atomic.cpp "$root"/fuzz/yaml_fuzz.cpp)
libs=("$build"/libvellumio_util.a
      $(pkg-config --libs yaml-0.1 icu-uc icu-i18n) -lspdlog -lfmt -lcrypto -lpthread)
sanitize=(-fsanitize=address,undefined -fno-omit-frame-pointer -g -O1)

if echo '#include <expected>
int main() { std::expected<int, int> e = 1; return *e - 1; }' |
   clang++ -std=c++2b -x c++ - -o /dev/null 2>/dev/null; then
  clang++ -std=c++2b "${sanitize[@]}" -fsanitize=fuzzer -I"$root/src" "${srcs[@]}" "${libs[@]}" \
    -o "$out/yaml_fuzz"
else
  gcc -O2 -c "$root/fuzz/coverage_shim.c" -o "$out/coverage_shim.o"
  g++ -std=c++2b "${sanitize[@]}" -fsanitize-coverage=trace-pc,trace-cmp -I"$root/src" \
    "${srcs[@]}" "$out/coverage_shim.o" \
    -Wl,--allow-multiple-definition "$fuzzer_lib" "${libs[@]}" -o "$out/yaml_fuzz"
fi
echo "built $out/yaml_fuzz"

if [ "${1:-}" = run ]; then
  "$out/yaml_fuzz" -max_total_time="${2:-60}" -max_len=4096 -timeout=10 -artifact_prefix="$out/" \
    "$out/corpus" "$root/fuzz/corpus/yaml"
fi
