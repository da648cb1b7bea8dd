#!/usr/bin/env python3
# Unedited round trips of scene files through Blender: each scene converted by
# dravexls-gltf, imported into Blender 3.4 and exported by its glTF exporter as the
# add-on does it, then written back by dravexls-patch --gltf, and the new scene
# compared byte for byte with the old. Five ways per scene:
#   glb    dravexls-gltf's GLB straight into dravexls-patch --gltf (no Blender)
#   addon  the add-on's File > Import and File > Export (which run dravexls-patch)
#   highest  the same with the import's "Lower levels of detail" off
#   own    Blender's own glTF importer on the GLB, its exporter with the add-on's
#          settings, then dravexls-patch --gltf
#   transform  the GLB read and written again by glTF-Transform (as a script that
#          edits a scene does; tests/gltf after npm ci), then dravexls-patch --gltf
# Each comes out identical, refused (one line that names the reason), different
# (a fault), a failure of Blender or glTF-Transform, nothing to import (a copy cut
# before its first node), or, for glTF-Transform alone, no mesh (a GLB of no mesh
# has nothing to write back, and glTF-Transform writes none of pictures without a
# buffer). Prints the counts per way and the refusals and failures by reason;
# details in WORK/report.txt. Status 1 when any scene came back different, and
# with --strict when any came back otherwise than identical, nothing to import or
# no mesh.
#
#   tools/blender_round_trip.py BUILD [-n N] [--seed S] [-j JOBS] [--work DIR] [--strict] [SCENE.4ds ...]
#
# BUILD is a build folder (its programs, tools/make_random_scenes and
# dravexls_io.zip). N generated scenes (default 200; the generator's scenes are
# read alike by both reader revisions) are made with seed S (default 1), plus the
# scene files named. At most JOBS Blender processes run at once (default 4).
# Without --work the files go to a temporary folder, removed when every scene
# came back identical.
import argparse
import collections
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BATCH = 8  # scenes per Blender process


def run(argv, out_path=None, cwd=None):
    """(status, stderr text), standard output into out_path."""
    with open(out_path or os.devnull, "wb") as out:
        p = subprocess.run(argv, stdout=out, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, cwd=cwd)
    return p.returncode, p.stderr.decode("utf-8", "replace")


def same_file(a, b):
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            return f.read() == g.read()
    except OSError:
        return False


def patch(build, scene, glb, out, cwd):
    """dravexls-patch SCENE --gltf GLB > OUT: (outcome, line)."""
    status, err = run([os.path.join(build, "dravexls-patch"), scene, "--gltf", glb], out, cwd)
    lines = [line for line in err.splitlines() if line.strip()]
    if status == 0:
        return ("identical" if same_file(scene, out) else "different"), (lines[-1] if lines else "")
    written = os.path.exists(out) and os.path.getsize(out) > 0
    if status == 1 and len(lines) == 1 and not written:
        return "refused", lines[0]
    return "different", f"status {status}, {len(lines)} lines, {'output' if written else 'no output'}: " + \
        " / ".join(lines[:3])


TRANSFORM = os.path.join(os.path.dirname(HERE), "tests", "gltf")


def have_transform():
    return shutil.which("node") is not None and \
        os.path.isdir(os.path.join(TRANSFORM, "node_modules", "@gltf-transform", "core"))


def through_transform(build, scene, glb, folder):
    """GLB through glTF-Transform, then dravexls-patch --gltf: (outcome, line).
    glTF-Transform loads the images a GLB names: empty files stand for them."""
    if not have_transform():
        return "tool failure", "glTF-Transform is not installed (npm ci --prefix tests/gltf)"
    os.makedirs(folder, exist_ok=True)
    with open(glb, "rb") as f:
        data = f.read()
    try:
        length = int.from_bytes(data[12:16], "little")
        doc = json.loads(data[20:20 + length])
    except ValueError:
        return "tool failure", "no GLB from dravexls-gltf"
    if not doc.get("accessors"):
        # Nothing to write back, and glTF-Transform writes no GLB of materials
        # with pictures but no buffer ("Buffer required for Document resources").
        return "no mesh", ""
    for image in doc.get("images", []):
        uri = urllib.parse.unquote(image.get("uri", ""))
        if uri and "/" not in uri and uri not in (".", ".."):
            open(os.path.join(folder, uri), "wb").close()
    here = os.path.join(folder, "scene.glb")  # the images are read beside the GLB
    shutil.copyfile(glb, here)
    again = os.path.join(folder, "transform.glb")
    status, err = run(["node", os.path.join(TRANSFORM, "transform_roundtrip.mjs"), here, again], cwd=folder)
    if status != 0:
        lines = [line.strip() for line in err.splitlines() if line.startswith("Error")]
        return "tool failure", "glTF-Transform: " + (lines[0] if lines else f"status {status}")
    return patch(build, scene, again, os.path.join(folder, "new.4ds"), folder)


def reason_class(line):
    """A refusal line with its names and numbers taken out, to count alike ones."""
    line = re.sub(r"^dravexls-patch: ", "", line)
    line = re.sub(r"^[^:]*: ", "", line)  # the object or file it names
    line = re.sub(r"\S*(\.4ds|\.glb)\b", "FILE", line)
    line = re.sub(r"\b[0-9a-f]{8}\b", "@", line)
    line = re.sub(r"-?\d+(\.\d+)?(e[-+]?\d+)?", "#", line)
    return line


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("build")
    ap.add_argument("scenes", nargs="*")
    ap.add_argument("-n", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--work", default="")
    ap.add_argument("--strict", action="store_true")
    a = ap.parse_intermixed_args()
    build = os.path.abspath(a.build)
    blender = shutil.which("blender", path="/usr/bin:/bin")
    if not blender:
        print("blender_round_trip: blender is not installed", file=sys.stderr)
        return 2
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="drx-round-trip-")
    folders = {k: os.path.join(work, k) for k in ("scenes", "glb", "out", "user", "config", "cwd", "jobs")}
    for f in folders.values():
        os.makedirs(f, exist_ok=True)

    scenes = []
    if a.n > 0:
        gen = os.path.join(work, "generated")
        os.makedirs(gen, exist_ok=True)
        status, err = run([os.path.join(build, "tools", "make_random_scenes"), gen, str(a.n), str(a.seed)])
        if status != 0:
            print(f"blender_round_trip: make_random_scenes: {err}", file=sys.stderr)
            return 2
        scenes += [os.path.join(gen, n) for n in sorted(os.listdir(gen))]
    scenes += [os.path.abspath(s) for s in a.scenes]

    jobs, results = [], {}
    for i, scene in enumerate(scenes):
        base = f"{i:05d}-" + os.path.splitext(os.path.basename(scene))[0]
        job = {"scene": scene, "glb": os.path.join(folders["glb"], base + ".glb"),
               "addon_out": os.path.join(folders["out"], base + "-addon.4ds"),
               "highest_out": os.path.join(folders["out"], base + "-highest.4ds"),
               "own_glb": os.path.join(folders["glb"], base + "-own.glb"),
               "own_out": os.path.join(folders["out"], base + "-own.4ds"),
               "glb_out": os.path.join(folders["out"], base + "-glb.4ds")}
        # (a): the GLB of dravexls-gltf as it is.
        run([os.path.join(build, "dravexls-gltf"), scene], job["glb"], folders["cwd"])
        results[(scene, "glb")] = patch(build, scene, job["glb"], job["glb_out"], folders["cwd"])
        # (c): read and written again by glTF-Transform.
        results[(scene, "transform")] = through_transform(build, scene, job["glb"], os.path.join(work, "transform", base))
        jobs.append(job)

    env = dict(os.environ, BLENDER_USER_SCRIPTS=folders["user"], BLENDER_USER_CONFIG=folders["config"],
               HOME=work, PATH="/usr/bin:/bin")

    def blender_batch(k, batch):
        jobs_path = os.path.join(folders["jobs"], f"jobs{k:04d}.json")
        results_path = os.path.join(folders["jobs"], f"results{k:04d}.jsonl")
        user = os.path.join(folders["user"], f"{k:04d}")  # one add-on install per process
        os.makedirs(user, exist_ok=True)
        with open(jobs_path, "w") as f:
            json.dump(batch, f)
        p = subprocess.run([blender, "-b", "--factory-startup", "--python-exit-code", "1", "--python",
                            os.path.join(HERE, "blender_round_trip_blender.py"), "--",
                            os.path.join(build, "dravexls_io.zip"), build, jobs_path, results_path],
                           cwd=folders["cwd"], env=dict(env, BLENDER_USER_SCRIPTS=user),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        got = {}
        if os.path.exists(results_path):
            with open(results_path) as f:
                for line in f:
                    r = json.loads(line)
                    got[(r["scene"], r["way"])] = r
        tail = p.stdout.decode("utf-8", "replace").strip().splitlines()[-3:]
        out = {}
        for job in batch:
            for way in ("addon", "highest", "own"):
                r = got.get((job["scene"], way))
                if r is None:
                    out[(job["scene"], way)] = ("tool failure", f"Blender ended (status {p.returncode}) before it: "
                                                + " / ".join(tail))
                elif way in ("addon", "highest"):
                    out[(job["scene"], way)] = addon_outcome(job, r, way + "_out")
                elif r["status"] != "written":
                    out[(job["scene"], way)] = ("tool failure", f"{r['status']}: {r['text'].strip()[-300:]}")
                else:
                    out[(job["scene"], way)] = patch(build, job["scene"], job["own_glb"], job["own_out"],
                                                     folders["cwd"])
        return out

    def addon_outcome(job, r, out):
        if r["status"] == "written":
            return ("identical" if same_file(job["scene"], job[out]) else "different"), ""
        text = r["text"]
        if r["status"] == "import" and "no 4DS scene found" in text:
            return "nothing to import", ""
        if r["status"] == "export" and "(dravexls-patch status 1)" in text:
            lines = [line for line in text.splitlines() if line.startswith("Error: ")]
            return "refused", re.sub(r"^Error: ", "", lines[0]) if lines else text
        return "tool failure", f"{r['status']}: {text[-300:]}"

    batches = [jobs[i:i + BATCH] for i in range(0, len(jobs), BATCH)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for out in pool.map(lambda kb: blender_batch(*kb), enumerate(batches)):
            results.update(out)
    # A file the add-on finds no scene in (a copy cut before its first node)
    # counts so for every way, unless a way wrote a different file from it.
    for s in scenes:
        if results[(s, "addon")][0] == "nothing to import":
            for way in ("glb", "highest", "own", "transform"):
                if results[(s, way)][0] != "different":
                    results[(s, way)] = ("nothing to import", "")

    kinds = ("identical", "refused", "different", "tool failure", "nothing to import", "no mesh")
    report = [f"{len(scenes)} scenes ({a.n} generated, seed {a.seed}; {len(a.scenes)} named) in {work}"]
    print(report[0])
    print("way       " + "  ".join(f"{k:>17}" for k in kinds))
    any_different = any_other = False
    for way in ("glb", "addon", "highest", "own", "transform"):
        counts = collections.Counter(results[(s, way)][0] for s in scenes)
        any_different = any_different or counts["different"] > 0
        any_other = any_other or counts["identical"] + counts["nothing to import"] + counts["no mesh"] != len(scenes)
        print(f"{way:<9} " + "  ".join(f"{counts[k]:>17}" for k in kinds))
        reasons = collections.defaultdict(list)
        for s in scenes:
            outcome, line = results[(s, way)]
            if outcome not in ("identical", "nothing to import", "no mesh"):
                report.append(f"{way} {outcome}: {s}: {line}")
            if outcome in ("refused", "tool failure"):
                reasons[(outcome, reason_class(line))].append(os.path.basename(s))
        for (outcome, why), names in sorted(reasons.items(), key=lambda kv: -len(kv[1])):
            print(f"          {outcome} {len(names)}: {why} (first {names[0]})")
    with open(os.path.join(work, "report.txt"), "w") as f:
        f.write("\n".join(report) + "\n")
    if not a.work and not any_other:
        shutil.rmtree(work)  # a folder of its own with nothing to look into
    return 1 if any_different or (a.strict and any_other) else 0


if __name__ == "__main__":
    sys.exit(main())
