"""Bad input gets the error AWS gives, in each protocol; good input from boto3 is not refused."""

import io
import unittest
import zipfile

from testbed_case import FORM, TestBedCase, send_signed

LOGS = {"Content-Type": "application/x-amz-json-1.1", "X-Amz-Target": "Logs_20140328.CreateLogGroup"}
REST_JSON = {"Content-Type": "application/json"}


class BadInputTest(TestBedCase):
    def test_bad_input_in_each_protocol(self):
        ec2 = b"Action=RunInstances&Version=2016-11-15&ImageId=ami-0240400000000a001&MaxCount=1"
        iam = b"Action=CreateRole&Version=2010-05-08&RoleName=r&AssumeRolePolicyDocument=%7B%7D"
        cases = [  # name, service, body, headers, path, method, status, error code
            ("ec2 unknown parameter", "ec2", ec2 + b"&MinCount=1&Colour=red", FORM, "/", "POST", 400, "UnknownParameter"),
            ("ec2 nested unknown", "ec2", ec2 + b"&MinCount=1&Placement.Colour=red", FORM, "/", "POST", 400,
             "UnknownParameter"),
            ("ec2 missing required", "ec2", ec2, FORM, "/", "POST", 400, "MissingParameter"),
            ("ec2 not a number", "ec2", ec2 + b"&MinCount=one", FORM, "/", "POST", 400, "InvalidParameterValue"),
            ("ec2 unknown action", "ec2", b"Action=LaunchRocket&Version=2016-11-15", FORM, "/", "POST", 400,
             "InvalidAction"),
            ("iam missing required", "iam", b"Action=CreateRole&Version=2010-05-08&RoleName=r", FORM, "/", "POST",
             400, "ValidationError"),
            ("iam unknown tag field", "iam", iam + b"&Tags.member.1.Key=a&Tags.member.1.Value=b&Tags.member.1.Colour=c",
             FORM, "/", "POST", 400, "ValidationError"),
            ("iam list without member", "iam", iam + b"&Tags.1.Key=a", FORM, "/", "POST", 400, "ValidationError"),
            ("json unknown field", "logs", b'{"logGroupName": "g", "colour": "red"}', LOGS, "/", "POST", 400,
             "ValidationException"),
            ("json wrong type", "logs", b'{"logGroupName": 7}', LOGS, "/", "POST", 400, "SerializationException"),
            ("json malformed", "logs", b'{"logGroupName": ', LOGS, "/", "POST", 400, "SerializationException"),
            ("json missing required", "logs", b"{}", LOGS, "/", "POST", 400, "ValidationException"),
            ("rest-json wrong type", "lambda", b'{"ReservedConcurrentExecutions": "one"}', REST_JSON,
             "/2017-10-31/functions/f/concurrency", "PUT", 400, "SerializationException"),
            ("rest-json unknown field", "lambda", b'{"ReservedConcurrentExecutions": 1, "Colour": 1}', REST_JSON,
             "/2017-10-31/functions/f/concurrency", "PUT", 400, "ValidationException"),
        ]
        for name, service, body, headers, path, method, status, code in cases:
            with self.subTest(name):
                got_status, reply = send_signed(self.bed.url, service, body, headers, path, method)
                self.assertEqual(got_status, status, reply)
                # rest-json carries the code in a header; the call log has it for every protocol.
                self.assertEqual(self.bed.calls(service)[-1]["error_code"], code, reply)


class GoodInputTest(TestBedCase):
    def test_calls_as_boto3_makes_them_pass(self):
        ec2, iam, lam = self.client("ec2"), self.client("iam"), self.client("lambda")
        vpc = ec2.create_vpc(CidrBlock="10.0.0.0/16",
                             TagSpecifications=[{"ResourceType": "vpc", "Tags": [{"Key": "a", "Value": "b"}]}])["Vpc"]
        subnet = ec2.create_subnet(VpcId=vpc["VpcId"], CidrBlock="10.0.1.0/24", AvailabilityZone="us-east-1a")["Subnet"]
        ec2.run_instances(
            ImageId="ami-0240400000000a001", MinCount=1, MaxCount=1, InstanceType="m5.large", UserData="ZWNobw==",
            BlockDeviceMappings=[{"DeviceName": "/dev/sda1", "Ebs": {"VolumeSize": 32, "VolumeType": "gp3",
                                                                     "DeleteOnTermination": True}}],
            NetworkInterfaces=[{"DeviceIndex": 0, "AssociatePublicIpAddress": False, "DeleteOnTermination": True,
                                "SubnetId": subnet["SubnetId"]}],
            InstanceMarketOptions={"MarketType": "spot", "SpotOptions": {"SpotInstanceType": "persistent",
                                                                         "InstanceInterruptionBehavior": "stop"}},
            TagSpecifications=[{"ResourceType": "instance", "Tags": [{"Key": "a", "Value": "b"}]}])
        ec2.describe_instances(Filters=[{"Name": "tag:a", "Values": ["b", "c"]}], MaxResults=10)
        role = iam.create_role(RoleName="r", AssumeRolePolicyDocument="{}", Tags=[{"Key": "a", "Value": "b"}])["Role"]
        iam.attach_role_policy(RoleName="r", PolicyArn="arn:aws:iam::aws:policy/AmazonEC2FullAccess")
        self.client("logs").create_log_group(logGroupName="/aws/lambda/f-custom", tags={"a": "b"})
        archive = io.BytesIO()
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("lambda.py", "def lambda_handler(event, context):\n    return 1\n")
        lam.create_function(FunctionName="f", Runtime="python3.9", Role=role["Arn"], Handler="lambda.lambda_handler",
                            Code={"ZipFile": archive.getvalue()}, Timeout=900, MemorySize=128, Publish=True,
                            Tags={"a": "b"}, LoggingConfig={"LogGroup": "/aws/lambda/f-custom"})
        lam.put_function_concurrency(FunctionName="f", ReservedConcurrentExecutions=1)
        self.client("scheduler").create_schedule(
            Name="s", ScheduleExpression="rate(1 minutes)", FlexibleTimeWindow={"Mode": "OFF"},
            Target={"Arn": "arn:aws:lambda:us-east-1:123456789012:function:f", "RoleArn": role["Arn"]}, State="ENABLED")
        s3 = self.client("s3")
        s3.create_bucket(Bucket="k8s-abcdefghijklm")
        s3.put_object(Bucket="k8s-abcdefghijklm", Key="scripts/a b.py", Body="print('ä')".encode())
        self.client("efs").create_file_system(CreationToken="t", Tags=[{"Key": "a", "Value": "b"}])
        refused = [(c["service"], c["operation"], c["error_code"]) for c in self.bed.calls() if c["status"] >= 400]
        self.assertEqual(refused, [])


if __name__ == "__main__":
    unittest.main()
