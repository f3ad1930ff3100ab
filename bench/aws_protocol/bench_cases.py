"""The calls the benchmark times: realistic parameters and replies, the same for both clients.

Documents are in the client's form (blobs as base64 text, timestamps as ISO 8601 text); the runner
converts them for botocore.
"""

import base64
import json

SID = "k8s-a1b2c3d4e5f6g"
EC2_NS = "http://ec2.amazonaws.com/doc/2016-11-15/"


def instance_xml(i):
    return f"""<item><instanceId>i-{i:017x}</instanceId><imageId>ami-0abcdef1234567890</imageId>
  <instanceState><code>16</code><name>running</name></instanceState>
  <privateDnsName>ip-10-0-24-{i}.eu-west-1.compute.internal</privateDnsName>
  <privateIpAddress>10.0.24.{i}</privateIpAddress><instanceType>m6i.large</instanceType>
  <launchTime>2025-05-01T10:{i % 60:02d}:00.000Z</launchTime>
  <placement><availabilityZone>eu-west-1a</availabilityZone><tenancy>default</tenancy></placement>
  <monitoring><state>disabled</state></monitoring><subnetId>subnet-0a1b2c3d4e5f6a7b8</subnetId>
  <vpcId>vpc-0a1b2c3d4e5f6a7b8</vpcId><sourceDestCheck>true</sourceDestCheck>
  <groupSet><item><groupId>sg-0123456789abcdef0</groupId><groupName>{SID}-worker-sg</groupName></item></groupSet>
  <architecture>x86_64</architecture><rootDeviceType>ebs</rootDeviceType><rootDeviceName>/dev/sda1</rootDeviceName>
  <blockDeviceMapping><item><deviceName>/dev/sda1</deviceName><ebs><volumeId>vol-{i:017x}</volumeId>
    <status>attached</status><attachTime>2025-05-01T10:00:01.000Z</attachTime>
    <deleteOnTermination>false</deleteOnTermination></ebs></item></blockDeviceMapping>
  <instanceLifecycle>spot</instanceLifecycle><spotInstanceRequestId>sir-{i:08x}</spotInstanceRequestId>
  <virtualizationType>hvm</virtualizationType><hypervisor>xen</hypervisor>
  <tagSet><item><key>Name</key><value>{SID}-worker-{i:09d}</value></item>
    <item><key>kestro_stack_id</key><value>{SID}</value></item>
    <item><key>worker_group</key><value>gpu</value></item><item><key>autoscaling</key><value>on</value></item></tagSet>
  <networkInterfaceSet><item><networkInterfaceId>eni-{i:017x}</networkInterfaceId>
    <privateIpAddress>10.0.24.{i}</privateIpAddress><sourceDestCheck>true</sourceDestCheck>
    <groupSet><item><groupId>sg-0123456789abcdef0</groupId><groupName>w</groupName></item></groupSet>
  </item></networkInterfaceSet></item>"""


DESCRIBE_INSTANCES = (f'<DescribeInstancesResponse xmlns="{EC2_NS}"><requestId>r-1</requestId><reservationSet>'
                      + "".join(f"<item><reservationId>r-{i:017x}</reservationId><ownerId>123456789012</ownerId>"
                                f"<groupSet/><instancesSet>{instance_xml(i)}</instancesSet></item>"
                                for i in range(10))
                      + "</reservationSet></DescribeInstancesResponse>")

RUN_INSTANCES_REPLY = (f'<RunInstancesResponse xmlns="{EC2_NS}"><requestId>r-2</requestId>'
                       f"<reservationId>r-1</reservationId><ownerId>123456789012</ownerId><groupSet/>"
                       f"<instancesSet>{instance_xml(1)}</instancesSet></RunInstancesResponse>")

TAGS = [{"Key": "kestro_stack_id", "Value": SID}, {"Key": "Name", "Value": f"{SID}-worker-abcdefghi"},
        {"Key": "worker_group", "Value": "gpu"}, {"Key": "autoscaling", "Value": "on"}]

ATTACHED = ('<ListAttachedRolePoliciesResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">'
            "<ListAttachedRolePoliciesResult><AttachedPolicies>"
            + "".join(f"<member><PolicyName>p{i}</PolicyName><PolicyArn>arn:aws:iam::123456789012:policy/p{i}"
                      f"</PolicyArn></member>" for i in range(4))
            + "</AttachedPolicies><IsTruncated>false</IsTruncated></ListAttachedRolePoliciesResult>"
            "<ResponseMetadata><RequestId>req</RequestId></ResponseMetadata></ListAttachedRolePoliciesResponse>")

PRICE = json.dumps({"product": {"productFamily": "Compute Instance", "attributes": {
    "instanceType": "m6i.large", "vcpu": "2", "memory": "8 GiB", "operatingSystem": "Linux"}},
    "terms": {"OnDemand": {"ABC.JRTCKXETXF": {"priceDimensions": {"ABC.JRTCKXETXF.6YS6EN2CT7": {
        "unit": "Hrs", "pricePerUnit": {"USD": "0.0960000000"}}}}}}})

LOG_GROUPS = json.dumps({"logGroups": [{"logGroupName": f"/aws/lambda/{SID}-f{i}-custom",
                                        "creationTime": 1714557600123 + i, "storedBytes": 1024 * i,
                                        "arn": f"arn:aws:logs:eu-west-1:123456789012:log-group:/aws/lambda/f{i}:*"}
                                       for i in range(11)]})

LIST_OBJECTS = ('<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>b</Name>'
                "<KeyCount>9</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>false</IsTruncated>"
                + "".join(f"<Contents><Key>scripts/s{i}.py</Key><LastModified>2025-05-01T10:00:00.000Z"
                          f"</LastModified><ETag>\"e{i}\"</ETag><Size>{1000 + i}</Size>"
                          f"<StorageClass>STANDARD</StorageClass></Contents>" for i in range(9))
                + "</ListBucketResult>")

SCHEDULE = json.dumps({"Arn": "arn:aws:scheduler:eu-west-1:123456789012:schedule/default/s", "Name": "s",
                       "State": "ENABLED", "ScheduleExpression": "rate(30 minutes)", "StartDate": 1714557900,
                       "FlexibleTimeWindow": {"Mode": "OFF"},
                       "Target": {"Arn": "arn:aws:lambda:eu-west-1:123456789012:function:f",
                                  "RoleArn": "arn:aws:iam::123456789012:role/r"}})

# (name, service, operation, params, status, reply headers, reply body)
CASES = [
    ("ec2 DescribeInstances, 10 instances", "ec2", "DescribeInstances",
     {"Filters": [{"Name": "tag:Name", "Values": [f"{SID}*"]}, {"Name": "tag:kestro_stack_id", "Values": [SID]}]},
     200, [], DESCRIBE_INSTANCES),
    ("ec2 RunInstances", "ec2", "RunInstances",
     {"ImageId": "ami-0abcdef1234567890", "InstanceType": "m6i.large", "MinCount": 1, "MaxCount": 1,
      "UserData": base64.b64encode(b"#!/bin/bash\n" + b"echo setup\n" * 200).decode(),
      "IamInstanceProfile": {"Name": f"{SID}-worker-instance-profile"},
      "NetworkInterfaces": [{"DeviceIndex": 0, "SubnetId": "subnet-0a1b2c3d4e5f6a7b8", "DeleteOnTermination": True,
                             "AssociatePublicIpAddress": False, "Groups": ["sg-0123456789abcdef0"]}],
      "BlockDeviceMappings": [{"DeviceName": "/dev/sda1", "Ebs": {"VolumeSize": 32, "VolumeType": "gp3"}}],
      "TagSpecifications": [{"ResourceType": "instance", "Tags": TAGS}, {"ResourceType": "volume", "Tags": TAGS}],
      "InstanceMarketOptions": {"MarketType": "spot", "SpotOptions": {"SpotInstanceType": "persistent",
                                                                      "InstanceInterruptionBehavior": "stop"}},
      "ClientToken": "token-1"}, 200, [], RUN_INSTANCES_REPLY),
    ("iam ListAttachedRolePolicies", "iam", "ListAttachedRolePolicies", {"RoleName": "role"}, 200, [], ATTACHED),
    ("pricing GetProducts", "pricing", "GetProducts",
     {"ServiceCode": "AmazonEC2", "Filters": [{"Type": "TERM_MATCH", "Field": f, "Value": v} for f, v in [
         ("instanceType", "m6i.large"), ("operatingSystem", "Linux"), ("regionCode", "eu-west-1"),
         ("tenancy", "Shared"), ("capacitystatus", "Used"), ("preInstalledSw", "NA"),
         ("marketoption", "OnDemand")]]},
     200, [], json.dumps({"FormatVersion": "aws_v1", "PriceList": [PRICE]})),
    ("logs DescribeLogGroups", "logs", "DescribeLogGroups", {"logGroupNamePrefix": f"/aws/lambda/{SID}"},
     200, [], LOG_GROUPS),
    ("s3 ListObjectsV2", "s3", "ListObjectsV2", {"Bucket": SID, "Prefix": "scripts/"}, 200, [], LIST_OBJECTS),
    ("s3 PutObject", "s3", "PutObject",
     {"Bucket": SID, "Key": "metadata/worker_groups.json", "Body": base64.b64encode(b"{}" * 512).decode()},
     200, [["ETag", '"abc"'], ["x-amz-request-id", "rid"]], ""),
    ("lambda Invoke", "lambda", "Invoke",
     {"FunctionName": f"{SID}-spot-savings-updater", "InvocationType": "RequestResponse",
      "Payload": base64.b64encode(json.dumps({"stack_id": SID, "fetch_only": True}).encode()).decode()},
     200, [["X-Amz-Executed-Version", "$LATEST"]], json.dumps({"statusCode": 200, "body": "{}"})),
    ("scheduler GetSchedule", "scheduler", "GetSchedule", {"Name": "s"}, 200, [], SCHEDULE),
    ("sts GetCallerIdentity", "sts", "GetCallerIdentity", {}, 200, [],
     '<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/"><GetCallerIdentityResult>'
     "<Arn>arn:aws:iam::123456789012:user/a</Arn><UserId>AIDA</UserId><Account>123456789012</Account>"
     "</GetCallerIdentityResult><ResponseMetadata><RequestId>r</RequestId></ResponseMetadata>"
     "</GetCallerIdentityResponse>"),
]
