"""kestro-cmd driven as an operator drives it: exit statuses, printed lines, and the state it leaves."""
import base64
import concurrent.futures
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

KESTRO_CMD = os.environ["KESTRO_CMD"]
BANNER = "Kestro [Version: 0.0.2.0727]\n"
NOBODY = 65534


def decrypt_body(key_name, body):
    """The stored format, decoded independently of the program."""
    raw = base64.b64decode(body)
    key = hashlib.sha256(key_name[::-1].encode()).digest()
    decryptor = Cipher(algorithms.AES(key), modes.CBC(raw[:16])).decryptor()
    padded = decryptor.update(raw[16:]) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return json.loads((unpadder.update(padded) + unpadder.finalize()).decode())


class KestroCmdTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kestro-cmd-test-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def run_cmd(self, *args, as_nobody=False):
        env = {"HOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
               "KESTRO_NETWORK_TEST_ADDR": "127.0.0.1:9"}
        preexec = None
        binary = KESTRO_CMD
        if as_nobody and os.geteuid() == 0:
            binary = self.binary_for_nobody()

            def preexec():
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
        done = subprocess.run([binary, *args], env=env, capture_output=True, timeout=60,
                              preexec_fn=preexec)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def binary_for_nobody(self):
        """A copy of the program that `nobody` may run, wherever the build tree lives (it may sit
        below a directory only root can enter)."""
        folder = tempfile.mkdtemp(prefix="kestro-cmd-bin-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, "kestro-cmd")
        shutil.copy2(KESTRO_CMD, copy)
        os.chmod(copy, 0o755)
        return copy

    def state(self, name):
        with open(os.path.join(self.home, ".kestro", name), encoding="utf-8") as f:
            return json.load(f)

    def test_exit_status_follows_the_outcome(self):
        cases = [
            ((), 1, "[x] Too few args. Please see the help info by ./kestro-cmd help\n"),
            (("launch",), 2, BANNER + "Please specify a valid command:\n['config', "),
            (("sshell (*CMD ONLY*)",), 2, BANNER + "Please specify a valid command:"),
            (("status",), 4, BANNER),
            (("help",), 0, BANNER + "Usage: ./kestro COMMAND ARGUMENTS ...\nconfig\tConfigure"),
        ]
        for args, status, start in cases:
            with self.subTest(args=args):
                code, out = self.run_cmd(*args)
                self.assertEqual(code, status, out)
                self.assertTrue(out.startswith(start), out[:300])

    def test_remote_access_commands_end_in_their_own_handlers(self):
        for command in ("sshell", "sbatch", "sftp"):
            with self.subTest(command=command):
                code, out = self.run_cmd(command)
                self.assertEqual(code, 1)
                self.assertNotIn(BANNER, out, "the core is never called for remote access")
                self.assertTrue(out.startswith("[x] "), out)

    def test_stored_credential_decrypts_with_an_independent_reader(self):
        secret = "wJalr/K7MDENG+bPxRfiCY\nsecond line 'quoted' $HOME `x`"
        code, out = self.run_cmd("config", "--action", "create", "--cloud", "aws", "--ak", "AKIDTEST",
                                 "--sk", secret, "--key-name", "prod")
        self.assertEqual(code, 0, out)
        self.assertNotIn("wJalr", out)
        (name, record), = self.state(".keys_registry.json").items()
        self.assertRegex(name, r"^prod\.[a-z0-9]{11}$")
        self.assertEqual(list(record), ["metadata", "body"])
        self.assertEqual(list(record["metadata"]), ["cloud_vendor", "created_at", "updated_at"])
        self.assertEqual(decrypt_body(name, record["body"]), {"ak": "AKIDTEST", "sk": secret})
        self.assertEqual(os.stat(os.path.join(self.home, ".kestro")).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(os.path.join(self.home, ".kestro", ".keys_registry.json")).st_mode & 0o777, 0o600)

    def test_parallel_invocations_keep_every_credential(self):
        def create(i):
            return self.run_cmd("config", "--action", "create", "--cloud", "aws", "--ak", f"AK{i}",
                                "--sk", f"SK{i}", "--key-name", f"k{i}")[0]
        with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
            self.assertEqual(set(pool.map(create, range(32))), {0})
        registry = self.state(".keys_registry.json")
        self.assertEqual(len(registry), 32)
        for name, record in registry.items():
            index = name.split(".")[0][1:]
            self.assertEqual(decrypt_body(name, record["body"]), {"ak": f"AK{index}", "sk": f"SK{index}"})

    def test_non_utf8_option_is_refused_before_anything_is_written(self):
        code, out = self.run_cmd("config", "--action", "create", "--cloud", "aws", "--ak", b"AK\xff\xfe",
                                 "--sk", "s", "--key-name", "bad")
        self.assertEqual(code, 2, out)
        self.assertIn("is not a string. Exit.", out)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".kestro")))

    def test_damaged_registry_fails_cleanly_and_keeps_its_content(self):
        self.assertEqual(self.run_cmd("config")[0], 0)
        path = os.path.join(self.home, ".kestro", ".keys_registry.json")
        for content in ('{"truncated": {"metadata": ', "[1, 2]", "\x00\x01binary"):
            with self.subTest(content=content):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(content)
                for args in (("config",), ("config", "--action", "create", "--cloud", "aws", "--ak", "a",
                                           "--sk", "b", "--key-name", "n")):
                    code, out = self.run_cmd(*args)
                    self.assertEqual(code, 3, out)
                    self.assertIn("[x] Failed to load", out)
                with open(path, encoding="utf-8") as f:
                    self.assertEqual(f.read(), content)

    def test_unwritable_home_or_state_file_stops_everything_but_help(self):
        os.chmod(self.home, 0o555)
        if os.geteuid() == 0:
            os.chown(self.home, 0, 0)
        code, out = self.run_cmd("help", as_nobody=True)
        self.assertEqual(code, 0, out)
        code, out = self.run_cmd("config", as_nobody=True)
        self.assertEqual(code, 4, out)
        self.assertIn("[x] Failed to check the kestro homedir:", out)

        os.chmod(self.home, 0o755)
        if os.geteuid() == 0:
            os.chown(self.home, NOBODY, NOBODY)
        self.assertEqual(self.run_cmd("config", as_nobody=True)[0], 0)
        locker = os.path.join(self.home, ".kestro", "keys_locker.json")
        os.chmod(locker, 0o400)
        code, out = self.run_cmd("config", as_nobody=True)
        self.assertEqual(code, 4, out)
        self.assertIn("[x] Failed to check file: " + locker + ". Error: ", out)


if __name__ == "__main__":
    unittest.main()
