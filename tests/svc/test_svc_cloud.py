"""kestro-svc running cloud commands against the cloud test bed (moto with our extensions): the
prechecks pass inside the worker with a credential stored through the service, and client-side file
keys are dropped before the command runs."""

import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cloud"))

from svc_harness import Service  # noqa: E402

try:
    from kestro_testbed.process import RunningTestBed  # noqa: E402
    from kestro_testbed.signature import TEST_ACCESS_KEY_ID, TEST_SECRET_ACCESS_KEY  # noqa: E402
except ImportError as missing:  # the interpreter lacks moto: nothing here can run
    RunningTestBed = None
    IMPORT_ERROR = missing

NOT_BUILT = "is not built into this version yet"


class CloudCommandTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if RunningTestBed is None:
            raise unittest.SkipTest("cloud test bed unavailable: %s" % IMPORT_ERROR)
        cls.bed = RunningTestBed().start()
        port = cls.bed.url.rsplit(":", 1)[1]
        cls.service = Service(env={"AWS_ENDPOINT_URL": cls.bed.url,
                                   "AWS_EC2_METADATA_DISABLED": "true",
                                   "KESTRO_NETWORK_TEST_ADDR": "127.0.0.1:" + port}).start()
        created = cls.service.post_command({"command": "config", "action": "create", "cloud": "aws",
                                            "ak": TEST_ACCESS_KEY_ID, "sk": TEST_SECRET_ACCESS_KEY,
                                            "key-name": "dev"})[1]
        cls.key_name = json.loads(created["output_msg"])["key_name"]

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.service.close()
        cls.bed.stop()

    def test_prechecks_pass_in_the_worker(self):
        status, record = self.service.post_command({"command": "status", "key-name": self.key_name,
                                                    "stack-id": "k8s-abcdefghijklm", "region": "us-east-1"})
        self.assertEqual(status, 200)
        self.assertNotEqual(record["status_code"], 4, record)  # not stopped by a precheck
        self.service.wait_for_line(lambda line: line.startswith("Operation id generated: op-"))
        self.service.wait_for_line(lambda line: line == "Cloud key: %s loaded and locked." % self.key_name)

    def test_config_file_key_is_dropped_before_create_runs(self):
        status, record = self.service.post_command({"command": "create", "key-name": self.key_name,
                                                    "config-file": "/on/the/client/cluster.json"})
        self.assertEqual(status, 200)
        if NOT_BUILT in record["error_msg"]:
            self.skipTest("the create command is not built yet: " + record["error_msg"])
        self.assertEqual(record["status_alias"], "create.config.not_found", record)


if __name__ == "__main__":
    unittest.main()
