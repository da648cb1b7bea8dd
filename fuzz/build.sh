#!/usr/bin/env bash
# Builds the libFuzzer targets of the four programs (fuzz_vrml, fuzz_obj, fuzz_hack,
# fuzz_gltf), of the edits of dravexls-patch (fuzz_patch), of the GLB files it reads
# back (fuzz_glb) and of the texture images (fuzz_bmp, fuzz_tga), and the seed
# generators, with clang,
# apart from the main build: the reader, back-end and image sources are compiled here
# directly, with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# instrumentation. dravexls-gltf embeds textures, so every program target links the
# image sources too.
#   fuzz/build.sh [OUTDIR]     (default: build-libfuzzer at the top of the repository)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build-libfuzzer}"
mkdir -p "$out/obj"
CXX="${CXX:-clang++}"

common=(-std=c++20 -g -O2 -fno-omit-frame-pointer -ffp-contract=off -fno-fast-math
        -Wall -Wextra -I"$root")
san=(-fsanitize=address,undefined -fno-sanitize-recover=all)

sources=(reader/format.cpp reader/out.cpp reader/parallel.cpp reader/line_ends.cpp reader/driver.cpp reader/ending.cpp
         reader/materials.cpp reader/walk.cpp reader/nodes.cpp reader/placement.cpp reader/meshes.cpp reader/dumps.cpp
         reader/texscript.cpp reader/scene_load.cpp reader/textures.cpp reader/platform_posix.cpp vrml/vrml_writer.cpp obj/obj_writer.cpp obj/mtl_writer.cpp
         hack/hack_writer.cpp gltf/gltf_backend.cpp gltf/glb_writer.cpp tests/glb_reader.cpp
         patch/patch.cpp patch/gltf_patch.cpp patch/node_records.cpp gltfin/glb_in.cpp)

pids=()
objs=()
for s in "${sources[@]}"; do
  o="$out/obj/$(echo "$s" | tr / _).o"
  objs+=("$o")
  # The reader's own header is the reader's alone, as in the main build.
  internals=()
  [[ $s == reader/* ]] && internals=(-DDRX_READER_INTERNALS)
  "$CXX" "${common[@]}" "${san[@]}" "${internals[@]}" -fsanitize=fuzzer-no-link -c "$root/$s" -o "$o" &
  pids+=($!)
done
# The PNG encoder over libdeflate, as the CMake build links it where it is found.
image_objs=()
for s in image/bmp.cpp image/tga.cpp image/texture.cpp image/png.cpp image/bmp_write.cpp image/deflate_libdeflate.cpp; do
  o="$out/obj/$(echo "$s" | tr / _).o"
  image_objs+=("$o")
  "$CXX" "${common[@]}" -isystem /usr/include/stb "${san[@]}" -fsanitize=fuzzer-no-link \
    -c "$root/$s" -o "$o" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

pids=()
prog=0
for name in vrml obj hack gltf; do
  "$CXX" "${common[@]}" "${san[@]}" -fsanitize=fuzzer -DDRX_FUZZ_PROG=$prog -DDRX_READER_INTERNALS \
    "$root/fuzz/fuzz_target.cpp" "${objs[@]}" "${image_objs[@]}" -ldeflate -lz -o "$out/fuzz_$name" &
  pids+=($!)
  prog=$((prog + 1))
done
"$CXX" "${common[@]}" "${san[@]}" -fsanitize=fuzzer -DDRX_EXAMPLE="\"$root/examples/example.4ds\"" \
  "$root/fuzz/fuzz_patch.cpp" "${objs[@]}" "${image_objs[@]}" -ldeflate -lz -o "$out/fuzz_patch" &
pids+=($!)
"$CXX" "${common[@]}" "${san[@]}" -fsanitize=fuzzer -DDRX_EXAMPLE="\"$root/examples/example.4ds\"" \
  "$root/fuzz/fuzz_glb.cpp" "${objs[@]}" "${image_objs[@]}" -ldeflate -lz -o "$out/fuzz_glb" &
pids+=($!)
for kind in bmp tga; do
  "$CXX" "${common[@]}" "${san[@]}" -fsanitize=fuzzer -DDRX_FUZZ_TGA=$([ $kind = tga ] && echo 1 || echo 0) \
    "$root/fuzz/fuzz_bmp.cpp" "${image_objs[@]}" -ldeflate -lz -o "$out/fuzz_$kind" &
  pids+=($!)
done
"$CXX" -std=c++20 -O1 -I"$root" "$root/fuzz/seeds/make_seeds.cpp" \
  "$root/tests/scene_builder.cpp" -o "$out/make_seeds" &
pids+=($!)
"$CXX" -std=c++20 -O1 -I"$root" "$root/tools/make_texture_fixtures.cpp" \
  "$root/tests/bmp_fixtures.cpp" -o "$out/make_texture_fixtures" &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done
echo "fuzz targets in $out"
