#!/usr/bin/env python3
"""metrics_test.py TUCCTL - tucctl metrics read with the Prometheus text format's own parser.

Each case brings a fresh store into a state with tucctl and checks every family and sample
that the parser makes of the output; a value the library does not report has no sample.
"""
import os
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
]
STAMPS = ["tucmanager_center_set_seconds", "tucmanager_period_start_seconds",
          "tucmanager_last_draw_seconds"]


class Metrics(unittest.TestCase):
    def run_tucctl(self, env, *args):
        done = subprocess.run([TUCCTL, *args], env=env, capture_output=True, text=True,
                              check=False)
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
                env = dict(os.environ, TUCMANAGER_SYSTEM_DIR=f"{root}/system",
                           TUCMANAGER_OBJECT_DIR=f"{root}/objects", TUCMANAGER_HOST_DIR=root)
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
                        self.assertEqual({}, sample.labels)
                        samples[sample.name] = sample.value
                self.assertEqual(sorted(expected), sorted(samples))
                for key, value in expected.items():
                    if key in STAMPS:
                        self.assertGreater(samples[key], 0, key)
                    else:
                        self.assertEqual(value, samples[key], key)


if __name__ == "__main__":
    unittest.main()
