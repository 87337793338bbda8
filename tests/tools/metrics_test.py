#!/usr/bin/env python3
"""metrics_test.py TUCCTL - tucctl metrics read with the Prometheus text format's own parser.

Each case brings a fresh store into a state with tucctl and checks every family and sample
that the parser makes of the output; a value the library does not report has no sample.
The file that --textfile writes for the node exporter's collector, the host's critical value
and the JSON form are checked against the same parser.
"""
import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

from prometheus_client.parser import text_string_to_metric_families

TUCCTL = sys.argv.pop(1) if len(sys.argv) > 1 else "tucctl"

FAMILIES = [
    "tucmanager_count_state",
    "tucmanager_granted",
    "tucmanager_center_value",
    "tucmanager_center_id",
    "tucmanager_center_set_seconds",
    "tucmanager_remaining_value",
    "tucmanager_total_cost",
    "tucmanager_period_start_seconds",
    "tucmanager_last_draw_seconds",
    "tucmanager_build_info",
]
STAMPS = ["tucmanager_center_set_seconds", "tucmanager_period_start_seconds",
          "tucmanager_last_draw_seconds"]


def isolated_env(root):
    """The settings of a store of its own in `root`; no host directory."""
    env = dict(os.environ, TUCMANAGER_SYSTEM_DIR=f"{root}/system",
               TUCMANAGER_OBJECT_DIR=f"{root}/objects")
    env.pop("TUCMANAGER_HOST_DIR", None)
    return env


def samples_of(text):
    """{(name, labels as a sorted tuple): value} of a text exposition."""
    return {(s.name, tuple(sorted(s.labels.items()))): s.value
            for f in text_string_to_metric_families(text) for s in f.samples}


class Metrics(unittest.TestCase):
    def tucctl(self, env, *args, **options):
        return subprocess.run([TUCCTL, *args], env=env, capture_output=True, text=True,
                              check=False, **options)

    def run_tucctl(self, env, *args):
        done = self.tucctl(env, *args)
        self.assertEqual(0, done.returncode, f"tucctl {' '.join(args)}: {done.stderr}")
        return done.stdout

    def test_each_state_parses_with_its_samples(self):
        # name, steps, the samples expected (stamps only whether present)
        cases = [
            ("new store", [], {"tucmanager_count_state": 0, "tucmanager_granted": 0}),
            ("granted", [["grant", "500", "7"]],
             {"tucmanager_count_state": 0, "tucmanager_granted": 1,
              "tucmanager_center_value": 500, "tucmanager_center_id": 7,
              "tucmanager_center_set_seconds": True, "tucmanager_remaining_value": 500}),
            ("counting", [["grant", "500", "7"], ["draw", "30"], ["draw", "20"]],
             {"tucmanager_count_state": 1, "tucmanager_granted": 1,
              "tucmanager_center_value": 500, "tucmanager_center_id": 7,
              "tucmanager_center_set_seconds": True, "tucmanager_remaining_value": 450,
              "tucmanager_total_cost": 50, "tucmanager_period_start_seconds": True,
              "tucmanager_last_draw_seconds": True}),
            ("reset", [["grant", "500", "7"], ["draw", "30"], ["reset"]],
             {"tucmanager_count_state": 2, "tucmanager_granted": 1,
              "tucmanager_center_value": 500, "tucmanager_center_id": 7,
              "tucmanager_center_set_seconds": True, "tucmanager_remaining_value": 470}),
            ("negative values", [["grant", "--", "-5", "-9"], ["draw", "--", "-2147483648"]],
             {"tucmanager_count_state": 1, "tucmanager_granted": 1,
              "tucmanager_center_value": -5, "tucmanager_center_id": -9,
              "tucmanager_center_set_seconds": True,
              "tucmanager_remaining_value": -5 + 2147483648,
              "tucmanager_total_cost": -2147483648, "tucmanager_period_start_seconds": True,
              "tucmanager_last_draw_seconds": True}),
        ]
        for name, steps, expected in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                env = isolated_env(root)
                for step in steps:
                    self.run_tucctl(env, *step)
                text = self.run_tucctl(env, "metrics")
                families = list(text_string_to_metric_families(text))
                self.assertEqual(FAMILIES, [f.name for f in families])
                samples = {}
                for family in families:
                    self.assertEqual("gauge", family.type, family.name)
                    self.assertTrue(family.documentation, family.name)
                    self.assertLessEqual(len(family.samples), 1, family.name)
                    for sample in family.samples:
                        if sample.name == "tucmanager_build_info":
                            self.assertEqual(["library_version", "version"],
                                             sorted(sample.labels))
                            self.assertRegex(sample.labels["version"], r"^\d+\.\d+\.\d+$")
                            self.assertEqual(1, sample.value)
                            continue
                        self.assertEqual({}, sample.labels)
                        samples[sample.name] = sample.value
                self.assertEqual(sorted(expected), sorted(samples))
                for key, value in expected.items():
                    if key in STAMPS:
                        self.assertGreater(samples[key], 0, key)
                    else:
                        self.assertEqual(value, samples[key], key)


    def test_build_info_names_both_versions(self):
        with tempfile.TemporaryDirectory() as root:
            env = isolated_env(root)
            version = json.loads(self.run_tucctl(env, "--json", "--version"))
            samples = samples_of(self.run_tucctl(env, "metrics"))
            key = ("tucmanager_build_info", (("library_version", version["library"]),
                                             ("version", version["tucctl"])))
            self.assertEqual(1, samples.get(key), samples)

    def test_critical_value_where_a_host_directory_is_given(self):
        with tempfile.TemporaryDirectory() as root:
            env = isolated_env(root)
            host = f"{root}/host"
            os.mkdir(host)
            self.run_tucctl(env, "--host-dir", host, "account", "set", "cvalue", "250")
            cases = [
                ("--host-dir", ["--host-dir", host], {}, 250),
                ("TUCMANAGER_HOST_DIR", [], {"TUCMANAGER_HOST_DIR": host}, 250),
                ("no settings file yet: the library's default", ["--host-dir", root], {}, 100),
                ("no host directory", [], {}, None),
            ]
            for name, options, settings, expected in cases:
                with self.subTest(name):
                    text = self.run_tucctl(dict(env, **settings), *options, "metrics")
                    self.assertEqual(expected,
                                     samples_of(text).get(("tucmanager_critical_value", ())))

    def test_textfile_is_written_whole_and_readable(self):
        with tempfile.TemporaryDirectory() as root:
            env = isolated_env(root)
            out = f"{root}/collector"
            os.mkdir(out)
            with open(f"{out}/tucmanager.prom", "w", encoding="ascii") as old:
                old.write("# an older run's file\n")
            self.run_tucctl(env, "grant", "500", "7")
            self.run_tucctl(env, "draw", "30")
            # A umask that keeps everything from others must not keep the collector out.
            done = self.tucctl(env, "metrics", "--textfile", out, preexec_fn=lambda: os.umask(0o077))
            self.assertEqual((0, "", ""), (done.returncode, done.stdout, done.stderr))
            self.assertEqual(["tucmanager.prom"], os.listdir(out), "no temporary is left")
            path = f"{out}/tucmanager.prom"
            self.assertEqual(0o644, stat.S_IMODE(os.stat(path).st_mode))
            with open(path, encoding="ascii") as written:
                text = written.read()
            self.assertEqual(samples_of(self.run_tucctl(env, "metrics")), samples_of(text))
            self.assertEqual(470, samples_of(text)[("tucmanager_remaining_value", ())])

    def test_textfile_directory_that_cannot_be_written(self):
        with tempfile.TemporaryDirectory() as root:
            env = isolated_env(root)
            open(f"{root}/plain-file", "w", encoding="ascii").close()
            cases = [("missing", f"{root}/missing", None),
                     ("a file", f"{root}/plain-file", None)]
            if os.geteuid() == 0:
                locked = f"{root}/locked"
                os.mkdir(locked, 0o755)
                theirs = f"{root}/theirs"
                os.mkdir(theirs, 0o700)
                os.chown(theirs, 65534, 65534)
                os.chmod(root, 0o711)
                cases.append(("not writable by this user", locked, theirs))
            else:
                print("textfile directory not writable: SKIPPED, it needs root to run tucctl "
                      "as another user", file=sys.stderr)
            for name, directory, store in cases:
                with self.subTest(name):
                    options = {}
                    case_env = env
                    if store:
                        case_env = dict(env, TUCMANAGER_SYSTEM_DIR=f"{store}/system",
                                        TUCMANAGER_OBJECT_DIR=f"{store}/objects")
                        options = {"user": 65534, "group": 65534, "extra_groups": []}
                    done = self.tucctl(case_env, "metrics", "--textfile", directory, **options)
                    self.assertEqual(14, done.returncode, done.stderr)
                    self.assertEqual("", done.stdout)
                    self.assertTrue(done.stderr.startswith(
                        f"tucctl: cannot write the metrics file {directory}/tucmanager.prom; "
                        "why: "), done.stderr)
                    self.assertEqual(1, done.stderr.count("\n"), done.stderr)
                    if os.path.isdir(directory):
                        self.assertEqual([], os.listdir(directory))

    def test_textfile_and_json_do_not_go_together(self):
        with tempfile.TemporaryDirectory() as root:
            done = self.tucctl(isolated_env(root), "--json", "metrics", "--textfile", root)
            self.assertEqual(64, done.returncode)
            self.assertEqual([], os.listdir(root), "nothing read or written")

    def test_json_form_holds_the_same_samples(self):
        with tempfile.TemporaryDirectory() as root:
            env = isolated_env(root)
            self.run_tucctl(env, "grant", "500", "7")
            text = self.run_tucctl(env, "metrics")
            out = self.run_tucctl(env, "--json", "metrics")
            self.assertEqual(1, out.count("\n"))
            form = json.loads(out)
            self.assertEqual(["families"], list(form))
            families = list(text_string_to_metric_families(text))
            self.assertEqual([f.name for f in families], [f["name"] for f in form["families"]])
            for parsed, shown in zip(families, form["families"]):
                self.assertEqual((parsed.type, parsed.documentation), (shown["type"], shown["help"]))
                self.assertEqual([(s.labels, s.value) for s in parsed.samples],
                                 [(s["labels"], s["value"]) for s in shown["samples"]])


if __name__ == "__main__":
    unittest.main()
