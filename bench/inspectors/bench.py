"""bench.py WORK BUILD [FORM...]: times the inspectors against their peers on
the files in WORK (big_v6.mat, big_v7.mat, big_v4.mat; FORM picks some of
v6, v7, v4) and prints a Markdown table.

Medians come from hyperfine (its JSON export), peak RSS from GNU time's
maximum resident set size of one further run of each command.
"""
import json
import os
import shlex
import subprocess
import sys

PY = "/usr/bin/python3"


def commands(build, f, name_file):
    listing = [
        ("matprobe (names + headers)", "%s/bin/matprobe < %s" % (build, name_file)),
        ("mexrun brindlow", "%s/bin/mexrun brindlow %s" % (build, f)),
        ("scipy.io.whosmat", "%s -c 'import scipy.io, sys; scipy.io.whosmat(sys.argv[1])' %s" % (PY, f)),
        ("matio Mat_GetDir", "./matio_dir %s" % f),
    ]
    slow_listing = [
        ("Octave whos -file", "octave-cli --no-gui --no-history --norc --eval 'whos -file %s'" % f),
    ]
    whole = [
        ("mexrun plendrum", "%s/bin/mexrun plendrum %s" % (build, f)),
        ("scipy.io.loadmat", "%s -c 'import scipy.io, sys; scipy.io.loadmat(sys.argv[1])' %s" % (PY, f)),
    ]
    return [("listing", listing, 5, 30), ("listing", slow_listing, 1, 3), ("whole read", whole, 1, 5)]


def hyperfine(cmds, warmup, runs, out):
    argv = ["hyperfine", "--warmup", str(warmup), "--runs", str(runs), "--export-json", out,
            "--style", "basic"]
    for name, cmd in cmds:
        argv += ["-n", name, cmd]
    subprocess.run(argv, check=True, stdout=sys.stderr)
    with open(out) as fh:
        return {r["command"]: r for r in json.load(fh)["results"]}


def peak_rss_mib(cmd):
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", cmd + " > /dev/null"],
                       stderr=subprocess.PIPE, check=True)
    return int(p.stderr.decode().strip().splitlines()[-1]) / 1024.0


def main():
    work, build = sys.argv[1], os.path.abspath(sys.argv[2])
    os.chdir(work)
    rows = []
    for form in sys.argv[3:] or ("v6", "v7", "v4"):
        f = "big_%s.mat" % form
        size = os.path.getsize(f) / 1e6
        name_file = "name_%s.txt" % form
        with open(name_file, "w") as fh:
            fh.write(f + "\n")
        for i, (what, cmds, warmup, runs) in enumerate(commands(build, f, name_file)):
            res = hyperfine(cmds, warmup, runs, "times_%s_%d.json" % (form, i))
            for name, cmd in cmds:
                r = res[name]
                rows.append((form, size, what, name, r["median"], r["stddev"] or 0.0, len(r["times"]),
                             peak_rss_mib(cmd)))
    print("| file | task | program | median | stddev | runs | peak RSS |")
    print("|---|---|---|---:|---:|---:|---:|")
    for form, size, what, name, med, sd, n, rss in rows:
        print("| %s (%.0f MB) | %s | %s | %s | %s | %d | %.0f MiB |" % (
            FORMS[form], size, what, name, fmt(med), fmt(sd), n, rss))


FORMS = {"v6": "uncompressed", "v7": "compressed", "v4": "Level 4"}


def fmt(seconds):
    return "%.1f ms" % (seconds * 1e3) if seconds < 1 else "%.2f s" % seconds


if __name__ == "__main__":
    main()
