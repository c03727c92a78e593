#!/usr/bin/python3
"""The table of bench/run_imaging_bench.sh: throughput of our paths and of the anchors, thread
scaling, the import's resizes against OpenCV, and the checks of every output (size, quality,
djpeg, PSNR against a Lanczos reference).

Usage: imaging_report.py --data DIR --threads N [--psnr-files K]

Reads DIR/results (Google Benchmark and hyperfine JSON, versions.txt), DIR/inputs and
DIR/outputs as the run script leaves them. Failed checks are reported in the table; only a
missing or unreadable result (a harness failure) raises.
"""
import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

SETS = {"12mp": "4000x3000", "24mp": "6000x4000", "1600": "1600x1200"}


def load_json(path):
    with open(path) as f:
        return json.load(f)


def ours_results(results, threads):
    """{(run name without '/min_time:S/real_time/threads:T', T): median benchmark entry}"""
    table = {}
    counts = sorted({1, 2, 4, threads})
    for t in counts:
        path = os.path.join(results, "ours_%d.json" % t)
        if not os.path.exists(path):
            continue
        for b in load_json(path)["benchmarks"]:
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
            m = re.match(r"(.*?)(/min_time:[0-9.]+)?(/real_time)?(/threads:(\d+))?$", name)
            key = (m.group(1), int(m.group(5) or 1))
            table[key] = b
    return table


def anchor_seconds(results, name, cpu=False):
    """Median wall time of a hyperfine result (or its mean user and system time), or None when
    the anchor did not run."""
    path = os.path.join(results, name + ".json")
    if not os.path.exists(path):
        return None
    result = load_json(path)["results"][0]
    return result["user"] + result["system"] if cpu else result["median"]


def inputs_of(data, name):
    folder = os.path.join(data, "inputs", name)
    files = [f for f in os.listdir(folder) if f.endswith(".jpg")]
    key = lambda f: [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", f)]
    return folder, sorted(files, key=key)


def fmt(value, digits=2):
    if value is None:
        return "-"
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    return ("%." + str(digits) + "f") % value


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def table(headers, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(headers, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    out = [line(headers), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out)


def throughput(data, threads, ours):
    results = os.path.join(data, "results")
    counts = {name: len(inputs_of(data, name)[1]) for name in SETS}

    def ours_rate(path, t):
        b = ours.get((path, t))
        return None if b is None else b.get("items_per_second")

    def ours_cpu_rate(path):
        b = ours.get((path, 1))
        return None if b is None or not b.get("cpu_time") else 1000.0 / b["cpu_time"]

    def anchor_rate(names, name, t, cpu=False):
        seconds = [anchor_seconds(results, "%s_%s_%d" % (n, name, t), cpu) for n in names]
        if any(s is None for s in seconds):
            return None
        return counts[name] / sum(seconds)

    anchors = {
        "vipsthumbnail -s 1600, then -s 400 of the copy": ["vips1600", "vipspair400"],
        "vipsthumbnail -s 400": ["vips400"],
        "mogrify -thumbnail 400x400": ["magick"],
        "mogrify -define jpeg:size=800x800 -thumbnail": ["magicksize"],
    }
    plan = [
        ("(c) import", "import", "12mp", ["vipsthumbnail -s 1600, then -s 400 of the copy"]),
        ("(c) import, 1600 hint", "import_hint", "12mp",
         ["vipsthumbnail -s 1600, then -s 400 of the copy"]),
        ("(c) import", "import", "24mp", ["vipsthumbnail -s 1600, then -s 400 of the copy"]),
        ("(c) import, 1600 hint", "import_hint", "24mp",
         ["vipsthumbnail -s 1600, then -s 400 of the copy"]),
        ("(a) thumbnail", "thumbnail", "12mp", list(anchors)[1:]),
        ("(a) thumbnail", "thumbnail", "24mp", list(anchors)[1:]),
        ("(b) small path", "small", "1600", list(anchors)[1:]),
    ]
    rows = []
    goals = {}
    for label, path, name, anchor_names in plan:
        o1 = ours_rate(path + "/" + name, 1)
        on = ours_rate(path + "/" + name, threads)
        for a in anchor_names:
            a1 = anchor_rate(anchors[a], name, 1)
            an = anchor_rate(anchors[a], name, threads)
            per = lambda v: None if v is None else v / threads
            c1 = ratio(ours_cpu_rate(path + "/" + name), anchor_rate(anchors[a], name, 1, True))
            rows.append([label, name, a, fmt(o1), fmt(a1), fmt(ratio(o1, a1)), fmt(c1),
                         fmt(per(on)), fmt(per(an)), fmt(ratio(on, an))])
            goals[(path, name, a)] = (ratio(o1, a1), ratio(on, an))
    headers = ["path", "set", "anchor", "ours img/s 1T", "anchor img/s 1T", "ours/anchor 1T",
               "ours/anchor 1T, CPU time",
               "ours img/s per thread, %dT" % threads, "anchor img/s per thread, %dT" % threads,
               "ours/anchor %dT" % threads]
    return table(headers, rows), goals


def scaling(threads, ours):
    counts = sorted({1, 2, 4, threads})
    rows = []
    speedups = {}
    for label, path in (("(a) thumbnail 12mp", "thumbnail/12mp"), ("(b) small path 1600",
                                                                  "small/1600"),
                        ("(c) import 12mp", "import/12mp")):
        base = ours.get((path, 1), {}).get("items_per_second")
        cells = [label]
        for t in counts:
            rate = ours.get((path, t), {}).get("items_per_second")
            cells.append("%s (x%s)" % (fmt(rate), fmt(ratio(rate, base))))
            speedups[(path, t)] = ratio(rate, base)
        rows.append(cells)
    return table(["images/s (speed-up)"] + ["%d threads" % t for t in counts], rows), speedups


def resizes(ours):
    rows = []
    found = {}
    for (name, _), b in ours.items():
        m = re.match(r"resize/(ours|opencv)/(.*)", name)
        if m:
            found.setdefault(m.group(2), {})[m.group(1)] = b
    goals = {}
    for case in sorted(found, key=lambda c: [int(x) for x in re.findall(r"\d+", c)]):
        o = found[case].get("ours")
        c = found[case].get("opencv")
        ms = lambda b, k: None if b is None else b[k]
        r_real = ratio(ms(o, "real_time"), ms(c, "real_time"))
        r_cpu = ratio(ms(o, "cpu_time"), ms(c, "cpu_time"))
        rows.append([case.replace("_to_", " -> "), fmt(ms(o, "real_time")),
                     fmt(ms(c, "real_time")), fmt(r_real), fmt(r_cpu)])
        goals[case] = r_real
    return table(["resize, 3 channels, interpolation 8 / INTER_AREA", "ours ms", "OpenCV ms",
                  "ours/OpenCV (real)", "ours/OpenCV (CPU)"], rows), goals


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    return r.returncode, r.stdout, r.stderr


def fits(size_in, size_out, side):
    (wi, hi), (wo, ho) = size_in, size_out
    if wi >= hi:
        return wo == side and abs(ho - hi * side / wi) <= 1
    return ho == side and abs(wo - wi * side / hi) <= 1


def checks(data, threads, psnr_files):
    outputs = os.path.join(data, "outputs")
    kinds = [
        ("ours import copy", "ours/{set}/import", 1600, ("12mp", "24mp")),
        ("ours import thumbnail", "ours/{set}/import_thumbnail", 400, ("12mp", "24mp")),
        ("ours thumbnail", "ours/{set}/thumbnail", 400, ("12mp", "24mp")),
        ("ours small path", "ours/{set}/small", 400, ("1600",)),
        ("vipsthumbnail -s 1600", "t1/{set}/vips1600", 1600, ("12mp", "24mp")),
        ("vipsthumbnail -s 400 of the copy", "t1/{set}/vipspair400", 400, ("12mp", "24mp")),
        ("vipsthumbnail -s 400", "t1/{set}/vips400", 400, tuple(SETS)),
        ("mogrify -thumbnail", "t1/{set}/magick", 400, tuple(SETS)),
        ("mogrify jpeg:size -thumbnail", "t1/{set}/magick_size", 400, tuple(SETS)),
    ]
    jobs = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool, \
            tempfile.TemporaryDirectory() as refs:
        futures = {}
        for label, pattern, side, sets in kinds:
            for name in sets:
                folder_in, files = inputs_of(data, name)
                folder_out = os.path.join(outputs, pattern.format(set=name))
                for i, f in enumerate(files):
                    out = os.path.join(folder_out, f)
                    want_psnr = i < psnr_files
                    size_in = tuple(int(v) for v in SETS[name].split("x"))
                    futures[pool.submit(check_one, os.path.join(folder_in, f), size_in, out,
                                        side, want_psnr, refs)] = (label, name)
        results = {}
        for fut in concurrent.futures.as_completed(futures):
            results.setdefault(futures[fut], []).append(fut.result())
    rows = []
    all_ok = True
    ours_djpeg_ok = True
    psnr_filled = True
    for label, pattern, side, sets in kinds:
        for name in sets:
            items = results.get((label, name), [])
            sizes = sorted({i["size"] for i in items if i["size"]})
            qualities = sorted({i["quality"] for i in items if i["quality"] is not None})
            ok = bool(items) and all(i["ok"] for i in items)
            warnings = sum(1 for i in items if i["djpeg"])
            psnrs = [i["psnr"] for i in items if i["psnr"] is not None]
            all_ok &= ok
            if label.startswith("ours"):
                ours_djpeg_ok &= warnings == 0
            psnr_filled &= bool(psnrs)
            rows.append([label, name, len(items), " ".join("%dx%d" % s for s in sizes),
                         " ".join(str(q) for q in qualities), "ok" if ok else "FAIL",
                         "clean" if warnings == 0 else "%d with warnings" % warnings,
                         fmt(sum(psnrs) / len(psnrs)) if psnrs else "-"])
    text = table(["output", "set", "files", "sizes", "quality", "size and quality", "djpeg",
                  "PSNR dB (first %d)" % psnr_files], rows)
    return text, all_ok, ours_djpeg_ok, psnr_filled


def check_one(source, size_in, output, side, want_psnr, refs):
    item = {"size": None, "quality": None, "ok": False, "djpeg": False, "psnr": None}
    if not os.path.exists(output):
        return item
    code, out, _ = run(["identify", "-ping", "-format", "%w %h %Q", output])
    if code == 0:
        w, h, q = out.split()
        item["size"] = (int(w), int(h))
        item["quality"] = int(q)
    item["ok"] = (item["size"] is not None and fits(size_in, item["size"], side)
                  and item["quality"] == 85)
    code, _, err = run(["djpeg", "-outfile", os.devnull, output])
    item["djpeg"] = code != 0 or err.strip() != ""
    if want_psnr and item["size"]:
        w, h = item["size"]
        ref = os.path.join(refs, "%s_%dx%d.png" % (os.path.basename(source), w, h))
        if not os.path.exists(ref):
            # The reference at the output's own size (a tool may round the short side another
            # way than "-resize 400x400" does).
            run(["convert", source, "-filter", "Lanczos", "-resize", "%dx%d!" % (w, h), ref])
        code, _, err = run(["compare", "-metric", "PSNR", output, ref, "null:"])
        try:
            item["psnr"] = float(err.split()[0])
        except (ValueError, IndexError):
            item["psnr"] = None
    return item


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--threads", type=int, required=True)
    parser.add_argument("--psnr-files", type=int, default=4)
    args = parser.parse_args()
    results = os.path.join(args.data, "results")
    threads = args.threads

    versions = dict(line.rstrip("\n").split("=", 1)
                    for line in open(os.path.join(results, "versions.txt")) if "=" in line)
    ours = ours_results(results, threads)

    print()
    print("Machine: %s, %s processors; resampling level %s; libjpeg-turbo %s, libvips %s, "
          "ImageMagick %s, OpenCV %s; load average at the end %s" %
          (versions.get("cpu"), versions.get("processors"), versions.get("level"),
           versions.get("libjpeg-turbo"), versions.get("libvips"), versions.get("imagemagick"),
           versions.get("opencv"), versions.get("load")))
    for name, size in SETS.items():
        digest = open(os.path.join(args.data, "inputs", name + ".md5")).read().strip()
        print("Inputs %s: %d files of %s, MD5 %s" % (name, len(inputs_of(args.data, name)[1]),
                                                     size, digest))
    print("Ours: Google Benchmark medians, single-thread runs pinned to one core, T threads "
          "pinned to T cores. Anchors: hyperfine medians over a whole folder per process "
          "(1T, pinned) or %d single-threaded processes over slices of it (xargs -P). The CPU-time "
          "ratio sets our processor time per image beside the anchor's user and system time, "
          "steadier than wall time on a shared machine." % threads)
    print()
    text, goals = throughput(args.data, threads, ours)
    print("Throughput (images per second)")
    print(text)
    print()
    text, speedups = scaling(threads, ours)
    print("Thread scaling of our paths")
    print(text)
    print()
    text, resize_ratios = resizes(ours)
    print("The import's resizes on decoded buffers (one thread)")
    print(text)
    print()
    text, outputs_ok, djpeg_ok, psnr_filled = checks(args.data, threads, args.psnr_files)
    print("Outputs")
    print(text)
    print()

    pair = "vipsthumbnail -s 1600, then -s 400 of the copy"
    verdict = lambda ok: "met" if ok else "NOT MET"
    lines = []
    r = goals.get(("import", "12mp", pair), (None, None))[0]
    lines.append("(c) import, 12 MP, one thread, ours / vipsthumbnail pair = %s: %s" %
                 (fmt(r), verdict(r is not None and r >= 1)))
    r = goals.get(("thumbnail", "12mp", "vipsthumbnail -s 400"), (None, None))[0]
    lines.append("(a) thumbnail, 12 MP, one thread, ours / vipsthumbnail -s 400 = %s: %s" %
                 (fmt(r), verdict(r is not None and r >= 1)))
    for case, r in resize_ratios.items():
        if case.startswith("4000x3000_to_1600"):
            lines.append("resize %s at most 0.5x OpenCV: %s (%s)" %
                         (case, verdict(r is not None and r <= 0.5), fmt(r)))
    if threads >= 4:
        for path in ("thumbnail/12mp", "small/1600", "import/12mp"):
            s = speedups.get((path, 4))
            lines.append("%s: 4 threads at least 3x one thread: %s (x%s)" %
                         (path, verdict(s is not None and s >= 3), fmt(s)))
    lines.append("every output of the expected size and quality 85: %s" % verdict(outputs_ok))
    lines.append("djpeg decodes ours without warnings: %s" % verdict(djpeg_ok))
    lines.append("PSNR filled for every tool: %s" % verdict(psnr_filled))
    print("Goals")
    for line in lines:
        print("- " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
