"""Capacity Blocks through boto3: offerings, purchase, extension and the reservations they make."""

import datetime
import unittest

from testbed_case import TestBedCase

UTC = datetime.timezone.utc
TAG = {"Key": "kestro_capacity_block_id", "Value": "kestro-cb-0123456789abc"}


def day(offset):
    today = datetime.datetime.now(UTC).date()
    return datetime.datetime.combine(today + datetime.timedelta(days=offset), datetime.time(), UTC)


class CapacityBlockTest(TestBedCase):
    def offerings(self, ec2, hours=48, start=2, end=12, instance_type="p5.48xlarge", count=1):
        pages = ec2.get_paginator("describe_capacity_block_offerings").paginate(
            InstanceType=instance_type, InstanceCount=count, StartDateRange=day(start), EndDateRange=day(end),
            CapacityDurationHours=hours)
        return [o for p in pages for o in p["CapacityBlockOfferings"]]

    def buy(self, ec2, offering_id, tags=(TAG,)):
        return ec2.purchase_capacity_block(
            CapacityBlockOfferingId=offering_id, InstancePlatform="Linux/UNIX",
            TagSpecifications=[{"ResourceType": "capacity-reservation", "Tags": list(tags)}])["CapacityReservation"]

    def test_offerings_fit_the_asked_window_and_duration(self):
        ec2 = self.client("ec2")
        offerings = self.offerings(ec2, hours=48, start=2, end=6)
        self.assertTrue(offerings)
        for offering in offerings:
            self.assertGreaterEqual(offering["StartDate"], day(2))
            self.assertLessEqual(offering["EndDate"], day(6))
            self.assertEqual(offering["EndDate"] - offering["StartDate"], datetime.timedelta(hours=48))
            self.assertEqual((offering["InstanceType"], offering["InstanceCount"], offering["CurrencyCode"]),
                             ("p5.48xlarge", 1, "USD"))
            self.assertGreater(float(offering["UpfrontFee"]), 0)
        self.assertEqual(self.offerings(ec2, instance_type="m5.large"), [])
        self.assertEqual(self.offerings(ec2, hours=168, start=2, end=5), [])

    def test_duration_rule(self):
        ec2 = self.client("ec2")
        for hours in (24, 168, 336, 4368):
            with self.subTest(hours=hours):
                self.offerings(ec2, hours=hours, end=200)
        for hours in (23, 25, 30, 192, 4536):
            with self.subTest(hours=hours):
                self.assertAwsError("InvalidParameterValue", self.offerings, ec2, hours=hours)

    def test_purchase_makes_a_tagged_reservation_once(self):
        ec2 = self.client("ec2")
        offering = self.offerings(ec2)[0]
        reservation = self.buy(ec2, offering["CapacityBlockOfferingId"])
        self.assertEqual((reservation["State"], reservation["ReservationType"], reservation["InstanceType"],
                          reservation["StartDate"], reservation["EndDate"]),
                         ("scheduled", "capacity-block", "p5.48xlarge", offering["StartDate"], offering["EndDate"]))
        self.assertTrue(reservation["CapacityReservationId"].startswith("cr-"))
        self.assertAwsError("InvalidParameterValue", self.buy, ec2, offering["CapacityBlockOfferingId"])
        self.assertAwsError("InvalidParameterValue", self.buy, ec2, "cb-0000000000000000")
        self.assertAwsError("InvalidParameterValue", ec2.purchase_capacity_block,
                            CapacityBlockOfferingId=self.offerings(ec2)[1]["CapacityBlockOfferingId"],
                            InstancePlatform="Plan 9")

    def test_reservations_are_found_by_tag_in_their_region_only(self):
        ec2 = self.client("ec2")
        offerings = self.offerings(ec2)
        tagged = self.buy(ec2, offerings[0]["CapacityBlockOfferingId"])
        self.buy(ec2, offerings[1]["CapacityBlockOfferingId"], tags=[{"Key": "other", "Value": "x"}])
        found = ec2.describe_capacity_reservations(
            Filters=[{"Name": "tag:kestro_capacity_block_id", "Values": ["kestro-cb-*"]}])["CapacityReservations"]
        self.assertEqual([r["CapacityReservationId"] for r in found], [tagged["CapacityReservationId"]])
        self.assertEqual(len(ec2.describe_capacity_reservations()["CapacityReservations"]), 2)
        self.assertEqual(self.client("ec2", region="us-west-2").describe_capacity_reservations()["CapacityReservations"], [])
        self.assertAwsError("InvalidCapacityReservationId.NotFound", ec2.describe_capacity_reservations,
                            CapacityReservationIds=["cr-00000000000000000"])

    def test_extension_starts_where_the_block_ends_and_moves_its_end(self):
        ec2 = self.client("ec2")
        reservation = self.buy(ec2, self.offerings(ec2)[0]["CapacityBlockOfferingId"])
        reservation_id = reservation["CapacityReservationId"]
        (offer,) = ec2.describe_capacity_block_extension_offerings(
            CapacityBlockExtensionDurationHours=24, CapacityReservationId=reservation_id)[
            "CapacityBlockExtensionOfferings"]
        self.assertEqual(offer["CapacityBlockExtensionStartDate"], reservation["EndDate"])
        (extension,) = ec2.purchase_capacity_block_extension(
            CapacityBlockExtensionOfferingId=offer["CapacityBlockExtensionOfferingId"],
            CapacityReservationId=reservation_id)["CapacityBlockExtensions"]
        self.assertEqual(extension["CapacityBlockExtensionStatus"], "payment-succeeded")
        (updated,) = ec2.describe_capacity_reservations(CapacityReservationIds=[reservation_id])["CapacityReservations"]
        self.assertEqual(updated["EndDate"], reservation["EndDate"] + datetime.timedelta(hours=24))
        self.assertAwsError("InvalidParameterValue", ec2.purchase_capacity_block_extension,
                            CapacityBlockExtensionOfferingId=offer["CapacityBlockExtensionOfferingId"],
                            CapacityReservationId=reservation_id)
        self.assertAwsError("InvalidCapacityReservationId.NotFound", ec2.describe_capacity_block_extension_offerings,
                            CapacityBlockExtensionDurationHours=24, CapacityReservationId="cr-00000000000000000")


if __name__ == "__main__":
    unittest.main()
