"""Pricing GetProducts and Account regions through boto3."""

import json
import unittest
import urllib.error

from testbed_case import TestBedCase

ON_DEMAND_LINUX = {"operatingSystem": "Linux", "tenancy": "Shared", "capacitystatus": "Used",
                   "preInstalledSw": "NA", "marketoption": "OnDemand"}


def term_filters(**fields):
    return [{"Type": "TERM_MATCH", "Field": k, "Value": v} for k, v in fields.items()]


def on_demand_usd(document):
    term = next(iter(json.loads(document)["terms"]["OnDemand"].values()))
    return float(next(iter(term["priceDimensions"].values()))["pricePerUnit"]["USD"])


class GetProductsTest(TestBedCase):
    def products(self, region="us-east-1", **fields):
        pricing = self.client("pricing", region=region)
        return pricing.get_products(ServiceCode="AmazonEC2", Filters=term_filters(**fields))["PriceList"]

    def test_one_linux_on_demand_product_per_type_and_region(self):
        (document,) = self.products(instanceType="m5.large", regionCode="us-east-1", **ON_DEMAND_LINUX)
        product = json.loads(document)["product"]["attributes"]
        self.assertEqual((product["instanceType"], product["regionCode"]), ("m5.large", "us-east-1"))
        self.assertEqual(on_demand_usd(document), 0.096)
        (bigger,) = self.products(instanceType="m5.xlarge", regionCode="us-east-1", **ON_DEMAND_LINUX)
        self.assertGreater(on_demand_usd(bigger), on_demand_usd(document))
        (abroad,) = self.products(instanceType="m5.large", regionCode="ap-southeast-2", **ON_DEMAND_LINUX)
        self.assertNotEqual(on_demand_usd(abroad), on_demand_usd(document))

    def test_unknown_type_and_other_filters(self):
        self.assertEqual(self.products(instanceType="m5.huge", regionCode="us-east-1", **ON_DEMAND_LINUX), [])
        variants = self.products(instanceType="m5.large", regionCode="us-east-1")
        self.assertEqual(len(variants), len(set(variants)))
        self.assertGreater(len(variants), 1)
        pricing = self.client("pricing")
        windows = pricing.get_products(ServiceCode="AmazonEC2", Filters=term_filters(
            instanceType="m5.large", regionCode="us-east-1") + [
            {"Type": "ANY_OF", "Field": "operatingSystem", "Value": "Windows,SUSE"}])["PriceList"]
        self.assertEqual({json.loads(d)["product"]["attributes"]["operatingSystem"] for d in windows},
                         {"Windows", "SUSE"})

    def test_pages_and_the_pricing_regions(self):
        pricing = self.client("pricing")
        pages = pricing.get_paginator("get_products").paginate(
            ServiceCode="AmazonEC2", Filters=term_filters(instanceType="m5.large"), PaginationConfig={"PageSize": 40})
        documents = [d for p in pages for d in p["PriceList"]]
        regions = {json.loads(d)["product"]["attributes"]["regionCode"] for d in documents}
        self.assertGreater(len(regions), 10)
        self.assertEqual(len(documents), len(set(documents)))
        self.assertAwsError("InvalidParameterException", self.products, region="eu-west-1", instanceType="m5.large")


class ListRegionsTest(TestBedCase):
    def enabled(self):
        pages = self.client("account").get_paginator("list_regions").paginate(
            RegionOptStatusContains=["ENABLED", "ENABLED_BY_DEFAULT"])
        return [r["RegionName"] for p in pages for r in p["Regions"]]

    def test_default_regions_and_opt_in(self):
        account = self.client("account")
        enabled = self.enabled()
        self.assertIn("us-east-1", enabled)
        self.assertEqual(enabled, sorted(enabled))
        disabled = [r["RegionName"] for r in account.list_regions(RegionOptStatusContains=["DISABLED"])["Regions"]]
        self.assertTrue(disabled)
        account.enable_region(RegionName=disabled[0])
        self.assertEqual(account.get_region_opt_status(RegionName=disabled[0])["RegionOptStatus"], "ENABLED")
        self.assertIn(disabled[0], self.enabled())
        account.disable_region(RegionName=disabled[0])
        self.assertNotIn(disabled[0], self.enabled())
        self.assertAwsError("ValidationException", account.disable_region, RegionName="us-east-1")
        self.assertAwsError("ValidationException", account.get_region_opt_status, RegionName="mars-north-1")

    def test_control_api_narrows_the_account_to_some_regions(self):
        self.bed.control("POST", "/regions", {"enabled": ["eu-west-1", "us-east-1"]})
        self.assertEqual(self.enabled(), ["eu-west-1", "us-east-1"])
        with self.assertRaises(urllib.error.HTTPError):
            self.bed.control("POST", "/regions", {"enabled": ["mars-north-1"]})
        self.bed.reset()
        self.assertGreater(len(self.enabled()), 2)


if __name__ == "__main__":
    unittest.main()
