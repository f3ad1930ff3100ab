"""Our EC2 pieces through boto3: instance types from requirements, Ubuntu images, per-zone spot prices
and the spot requests of RunInstances."""

import datetime
import unittest

from testbed_case import TestBedCase

NOBLE_AMD64 = "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-amd64-server-*"
NOBLE_ARM64 = "ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-*"


class InstanceRequirementsTest(TestBedCase):
    def find(self, requirements, architectures=("x86_64",), region="us-east-1", **extra):
        ec2 = self.client("ec2", region=region)
        reply = ec2.get_instance_types_from_instance_requirements(
            ArchitectureTypes=list(architectures), VirtualizationTypes=["hvm"],
            InstanceRequirements=requirements, **extra)
        return [t["InstanceType"] for t in reply["InstanceTypes"]], reply.get("NextToken")

    def describe(self, names):
        ec2 = self.client("ec2")
        found = {}
        for start in range(0, len(names), 100):
            for info in ec2.describe_instance_types(InstanceTypes=names[start:start + 100])["InstanceTypes"]:
                found[info["InstanceType"]] = info
        return found

    def test_every_match_satisfies_the_requirements_of_its_case(self):
        cases = [  # name, requirements, architectures, check of each type's description
            ("intel 2 vcpu 8 GiB", {"VCpuCount": {"Min": 2, "Max": 2}, "MemoryMiB": {"Min": 8192, "Max": 8192},
                                    "CpuManufacturers": ["intel"]}, ["x86_64"],
             lambda t: t["VCpuInfo"]["DefaultVCpus"] == 2 and t["MemoryInfo"]["SizeInMiB"] == 8192
             and t["ProcessorInfo"]["Manufacturer"] == "Intel" and not t["BurstablePerformanceSupported"]),
            ("graviton, 8 GiB per vcpu", {"VCpuCount": {"Min": 2, "Max": 8}, "MemoryMiB": {"Min": 0},
                                          "MemoryGiBPerVCpu": {"Min": 8, "Max": 8}}, ["arm64"],
             lambda t: "arm64" in t["ProcessorInfo"]["SupportedArchitectures"]
             and t["MemoryInfo"]["SizeInMiB"] == 8192 * t["VCpuInfo"]["DefaultVCpus"]),
            ("one A10G", {"VCpuCount": {"Min": 1}, "MemoryMiB": {"Min": 0}, "AcceleratorNames": ["a10g"],
                          "AcceleratorCount": {"Min": 1, "Max": 1}}, ["x86_64"],
             lambda t: [(g["Name"], g["Count"]) for g in t["GpuInfo"]["Gpus"]] == [("A10G", 1)]),
            ("bare metal required", {"VCpuCount": {"Min": 1}, "MemoryMiB": {"Min": 0}, "BareMetal": "required"},
             ["x86_64"], lambda t: t["BareMetal"]),
            ("burstable required", {"VCpuCount": {"Min": 2, "Max": 2}, "MemoryMiB": {"Min": 4096, "Max": 4096},
                                    "BurstablePerformance": "required"}, ["x86_64"],
             lambda t: t["BurstablePerformanceSupported"]),
        ]
        for name, requirements, architectures, check in cases:
            with self.subTest(name):
                names, _ = self.find(requirements, architectures, MaxResults=1000)
                self.assertTrue(names)
                self.assertEqual(names, sorted(names))
                for info in self.describe(names).values():
                    self.assertTrue(check(info), info["InstanceType"])

    def test_defaults_leave_out_bare_metal_and_burstable_types(self):
        base = {"VCpuCount": {"Min": 2, "Max": 2}, "MemoryMiB": {"Min": 8192, "Max": 8192}}
        default, _ = self.find(base)
        self.assertIn("m5.large", default)
        self.assertNotIn("t3.large", default)
        with_burstable, _ = self.find(dict(base, BurstablePerformance="included"))
        self.assertIn("t3.large", with_burstable)
        self.assertNotIn("m5.large", self.find(dict(base, CpuManufacturers=["amd"]))[0])
        self.assertIn("m5a.large", self.find(dict(base, CpuManufacturers=["amd"]))[0])

    def test_pages_cover_the_whole_list_once(self):
        requirements = {"VCpuCount": {"Min": 1}, "MemoryMiB": {"Min": 0}}
        everything, token = self.find(requirements, MaxResults=1000)
        self.assertIsNone(token)
        first, token = self.find(requirements)
        self.assertEqual(len(first), 100)
        pages = first
        while token:
            more, token = self.find(requirements, NextToken=token, MaxResults=300)
            pages += more
        self.assertEqual(pages, everything)

    def test_nothing_matching_and_bad_combinations(self):
        names, _ = self.find({"VCpuCount": {"Min": 1000}, "MemoryMiB": {"Min": 0}})
        self.assertEqual(names, [])
        self.assertAwsError("InvalidParameterCombination", self.find,
                            {"VCpuCount": {"Min": 1}, "MemoryMiB": {"Min": 0},
                             "AllowedInstanceTypes": ["m5.*"], "ExcludedInstanceTypes": ["c5.*"]})


class UbuntuImagesTest(TestBedCase):
    def images(self, pattern, architecture, region):
        ec2 = self.client("ec2", region=region)
        return ec2.describe_images(
            ExecutableUsers=["all"], Owners=["amazon"], IncludeDeprecated=False, IncludeDisabled=False,
            Filters=[{"Name": "architecture", "Values": [architecture]},
                     {"Name": "root-device-type", "Values": ["ebs"]},
                     {"Name": "virtualization-type", "Values": ["hvm"]},
                     {"Name": "owner-alias", "Values": ["amazon"]},
                     {"Name": "state", "Values": ["available"]},
                     {"Name": "name", "Values": [pattern]}])["Images"]

    def test_noble_images_of_both_architectures_in_any_region(self):
        for region in ("us-east-1", "eu-west-1"):
            for pattern, architecture in ((NOBLE_AMD64, "x86_64"), (NOBLE_ARM64, "arm64")):
                with self.subTest(region=region, architecture=architecture):
                    images = self.images(pattern, architecture, region)
                    self.assertEqual(len(images), 2)
                    self.assertTrue(all(i["Architecture"] == architecture for i in images))
        self.assertEqual(self.images(NOBLE_AMD64, "arm64", "us-east-1"), [])


class SpotPriceTest(TestBedCase):
    def price(self, ec2, instance_type, zone):
        now = datetime.datetime.now(datetime.timezone.utc)
        return ec2.describe_spot_price_history(StartTime=now, EndTime=now, InstanceTypes=[instance_type],
                                               ProductDescriptions=["Linux/UNIX (Amazon VPC)"],
                                               AvailabilityZone=zone)["SpotPriceHistory"]

    def test_each_zone_answers_its_own_price_below_on_demand(self):
        ec2 = self.client("ec2")
        zones = [z["ZoneName"] for z in ec2.describe_availability_zones()["AvailabilityZones"]]
        prices = {}
        for zone in zones:
            records = self.price(ec2, "m5.large", zone)  # m5.large is not offered in every zone
            self.assertIn([r["AvailabilityZone"] for r in records], ([zone], []))
            prices.update({zone: float(r["SpotPrice"]) for r in records})
        self.assertGreater(len(prices), 2)
        self.assertGreater(len(set(prices.values())), 1)
        self.assertTrue(all(0 < p < 0.096 for p in prices.values()), prices)
        self.assertEqual(float(self.price(ec2, "m5.large", zones[0])[0]["SpotPrice"]), prices[zones[0]])

    def test_type_offered_nowhere_has_no_price(self):
        self.assertEqual(self.price(self.client("ec2"), "no-such.type", "us-east-1a"), [])


class SpotRequestTest(TestBedCase):
    def launch(self, ec2, **spot_options):
        market = {"MarketType": "spot", "SpotOptions": spot_options}
        return ec2.run_instances(ImageId="ami-0240400000000a001", MinCount=1, MaxCount=1, InstanceType="m5.large",
                                 InstanceMarketOptions=market)["Instances"][0]

    def request_of(self, ec2, instance_id):
        (reservation,) = ec2.describe_instances(InstanceIds=[instance_id])["Reservations"]
        instance = reservation["Instances"][0]
        self.assertEqual(instance["InstanceLifecycle"], "spot")
        (request,) = ec2.describe_spot_instance_requests(
            SpotInstanceRequestIds=[instance["SpotInstanceRequestId"]])["SpotInstanceRequests"]
        self.assertEqual(request["InstanceId"], instance_id)
        return request

    def test_persistent_request_follows_its_instance_until_cancelled(self):
        ec2 = self.client("ec2")
        instance_id = self.launch(ec2, SpotInstanceType="persistent", InstanceInterruptionBehavior="stop")["InstanceId"]
        request = self.request_of(ec2, instance_id)
        self.assertEqual((request["Type"], request["InstanceInterruptionBehavior"], request["State"]),
                         ("persistent", "stop", "active"))
        steps = [(ec2.stop_instances, "disabled"), (ec2.start_instances, "active"),
                 (ec2.terminate_instances, "open")]
        for step, state in steps:
            step(InstanceIds=[instance_id])
            self.assertEqual(self.request_of(ec2, instance_id)["State"], state, step)
        ec2.cancel_spot_instance_requests(SpotInstanceRequestIds=[request["SpotInstanceRequestId"]])
        self.assertEqual(self.request_of(ec2, instance_id)["State"], "cancelled")

    def test_defaults_and_refusals(self):
        ec2 = self.client("ec2")
        request = self.request_of(ec2, self.launch(ec2)["InstanceId"])
        self.assertEqual((request["Type"], request["InstanceInterruptionBehavior"]), ("one-time", "terminate"))
        self.assertAwsError("InvalidParameterCombination", self.launch, ec2, InstanceInterruptionBehavior="stop")
        self.assertAwsError("InvalidSpotInstanceRequestID.NotFound", ec2.cancel_spot_instance_requests,
                            SpotInstanceRequestIds=["sir-00000000"])
        on_demand = ec2.run_instances(ImageId="ami-0240400000000a001", MinCount=1, MaxCount=1)["Instances"][0]
        self.assertNotIn("SpotInstanceRequestId", on_demand)


class SubnetDeletionTest(TestBedCase):
    def test_subnet_in_use_is_kept_and_its_route_table_freed_when_it_goes(self):
        ec2, efs = self.client("ec2"), self.client("efs")
        vpc = ec2.create_vpc(CidrBlock="10.0.0.0/16")["Vpc"]["VpcId"]
        subnet = ec2.create_subnet(VpcId=vpc, CidrBlock="10.0.0.0/24", AvailabilityZone="us-east-1a")["Subnet"]["SubnetId"]
        table = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
        ec2.associate_route_table(RouteTableId=table, SubnetId=subnet)
        instance = ec2.run_instances(ImageId="ami-0240400000000a001", MinCount=1, MaxCount=1, SubnetId=subnet)[
            "Instances"][0]["InstanceId"]
        file_system = efs.create_file_system(CreationToken="t")["FileSystemId"]
        target = efs.create_mount_target(FileSystemId=file_system, SubnetId=subnet)["MountTargetId"]
        for release in (lambda: ec2.terminate_instances(InstanceIds=[instance]),
                        lambda: efs.delete_mount_target(MountTargetId=target)):
            self.assertAwsError("DependencyViolation", ec2.delete_subnet, SubnetId=subnet)
            release()
        ec2.delete_subnet(SubnetId=subnet)
        ec2.delete_route_table(RouteTableId=table)
        ec2.delete_vpc(VpcId=vpc)


if __name__ == "__main__":
    unittest.main()
