#!/usr/bin/env python3
"""scripts/install-presets run as the main job runs it, against a home folder of its own.

Usage: install_presets_test.py <source root>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = None  # the source root, from the command line

PRESETS_BELOW_CONFIG = os.path.join("Application Support", "Thornwell Software", "Presets", "Compressor")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def factory_presets():
    folder = os.path.join(ROOT, "resources", "presets", "Core")
    return {name: read(os.path.join(folder, name)) for name in sorted(os.listdir(folder)) if name.endswith(".fx")}


def snapshot(folder):
    """Every file below folder with its bytes and modification time, and every folder."""
    result = {}
    for directory, folders, files in os.walk(folder):
        for name in folders:
            result[os.path.relpath(os.path.join(directory, name), folder) + "/"] = None
        for name in files:
            path = os.path.join(directory, name)
            result[os.path.relpath(path, folder)] = (read(path), os.stat(path).st_mtime_ns)
    return result


class InstallPresetsTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tw-install-presets-")
        self.config = os.path.join(self.home, "config")
        self.processor = os.path.join(self.config, PRESETS_BELOW_CONFIG)
        self.core = os.path.join(self.processor, "Core")
        self.presets = factory_presets()
        self.assertGreaterEqual(len(self.presets), 16, "the Core pack is shipped")

    def tearDown(self):
        for directory, folders, _ in os.walk(self.home):
            for name in folders:
                os.chmod(os.path.join(directory, name), 0o755)
        shutil.rmtree(self.home)

    def install(self, environment=None):
        env = {"PATH": os.environ["PATH"], "HOME": self.home, "XDG_CONFIG_HOME": self.config}
        if environment is not None:
            env = {"PATH": os.environ["PATH"], **environment}
        return subprocess.run([os.path.join(ROOT, "scripts", "install-presets")], env=env,
                              capture_output=True, text=True, timeout=60)

    def expect_installed(self, folder, names):
        for name in names:
            self.assertEqual(read(os.path.join(folder, name)), self.presets[name], name)

    def test_installs_the_pack_once_and_a_second_run_changes_nothing(self):
        first = self.install()
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertEqual(sorted(os.listdir(self.core)), sorted(self.presets), "nothing else, no temporary file")
        self.expect_installed(self.core, self.presets)
        self.assertEqual(os.listdir(self.processor), ["Core"], "no User pack is made")
        self.assertIn(f"{len(self.presets)} installed, 0 already there, 0 failed", first.stdout)

        before = snapshot(self.processor)
        second = self.install()
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertEqual(snapshot(self.processor), before)
        self.assertIn(f"0 installed, {len(self.presets)} already there, 0 failed", second.stdout)

    def test_the_users_own_presets_and_the_user_pack_are_never_touched(self):
        self.assertEqual(self.install().returncode, 0)
        names = list(self.presets)
        edited, deleted, in_user, other_case = names[0], names[1], names[2], names[3]

        # An edited factory preset, a deleted one, one saved over in the User pack, and one the
        # user keeps under another spelling in a downloaded pack.
        with open(os.path.join(self.core, edited), "wb") as f:
            f.write(b"the user's own version")
        os.remove(os.path.join(self.core, deleted))
        os.remove(os.path.join(self.core, in_user))
        os.remove(os.path.join(self.core, other_case))
        user = os.path.join(self.processor, "User")
        os.makedirs(user)
        with open(os.path.join(user, in_user), "wb") as f:
            f.write(b"saved by the user")
        with open(os.path.join(user, "Mine.fx"), "wb") as f:
            f.write(b"a preset of the user's")
        downloaded = os.path.join(self.processor, "Downloaded Pack")
        os.makedirs(downloaded)
        with open(os.path.join(downloaded, other_case.upper()), "wb") as f:
            f.write(b"from the store")

        user_before = snapshot(user)
        downloaded_before = snapshot(downloaded)
        result = self.install()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        self.assertEqual(read(os.path.join(self.core, edited)), b"the user's own version")
        self.expect_installed(self.core, [deleted])
        self.assertFalse(os.path.exists(os.path.join(self.core, in_user)), "the User copy stays the one preset")
        self.assertFalse(os.path.exists(os.path.join(self.core, other_case)))
        self.assertEqual(snapshot(user), user_before)
        self.assertEqual(snapshot(downloaded), downloaded_before)
        self.assertIn("1 installed", result.stdout)
        self.assertIn(os.path.join(user, in_user), result.stdout, "the user is told why a preset was not installed")
        self.assertIn(os.path.join(downloaded, other_case.upper()), result.stdout)

    def test_a_core_pack_in_another_letter_case_is_the_one_filled(self):
        lower_case = os.path.join(self.processor, "core")
        os.makedirs(lower_case)
        kept = next(iter(self.presets))
        with open(os.path.join(lower_case, kept.lower()), "wb") as f:
            f.write(b"kept")

        result = self.install()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(os.listdir(self.processor), ["core"])
        self.expect_installed(lower_case, [name for name in self.presets if name != kept])
        self.assertFalse(os.path.exists(os.path.join(lower_case, kept)))

    def test_a_file_that_cannot_be_written_is_reported_and_the_rest_are_installed(self):
        blocked = list(self.presets)[5]
        os.makedirs(os.path.join(self.core, blocked, "inside"))

        result = self.install()
        self.assertEqual(result.returncode, 1)
        self.assertIn(os.path.join(self.core, blocked), result.stderr)
        self.assertIn(f"{len(self.presets) - 1} installed, 0 already there, 1 failed", result.stdout)
        self.expect_installed(self.core, [name for name in self.presets if name != blocked])
        self.assertEqual(os.listdir(os.path.join(self.core, blocked)), ["inside"], "the folder is left as it was")
        self.assertEqual(sorted(os.listdir(self.core)), sorted(self.presets), "no temporary file is left")

    @unittest.skipIf(os.geteuid() == 0, "permissions do not hold for root")
    def test_a_folder_without_write_permission_is_reported_for_every_file(self):
        os.makedirs(self.core)
        os.chmod(self.core, 0o555)

        result = self.install()
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"0 installed, 0 already there, {len(self.presets)} failed", result.stdout)
        self.assertEqual(result.stderr.count("could not write"), len(self.presets))

    def test_a_file_where_the_preset_folder_belongs_stops_the_install_and_stays(self):
        os.makedirs(os.path.dirname(self.processor))
        with open(self.processor, "wb") as f:
            f.write(b"not a folder")

        result = self.install()
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot create the preset folder", result.stderr)
        self.assertEqual(read(self.processor), b"not a folder")

    def test_the_folder_is_found_as_the_plug_in_finds_it(self):
        home_config = os.path.join(self.home, ".config", PRESETS_BELOW_CONFIG, "Core")
        cases = [
            ({"HOME": self.home, "XDG_CONFIG_HOME": self.config}, self.core),
            ({"HOME": self.home}, home_config),
            ({"HOME": self.home, "XDG_CONFIG_HOME": "relative/config"}, home_config),
            ({"HOME": self.home, "XDG_CONFIG_HOME": ""}, home_config),
        ]
        for environment, expected in cases:
            with self.subTest(environment=environment):
                result = self.install(environment)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.expect_installed(expected, self.presets)
                shutil.rmtree(os.path.dirname(expected))

        result = self.install({})
        self.assertEqual(result.returncode, 1)
        self.assertIn("neither XDG_CONFIG_HOME nor HOME", result.stderr)


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
