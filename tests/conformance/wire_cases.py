"""Hand-written wire cases: the requests the system really sends, and replies as the services write them.

Documents are in the client's form: blobs as base64 text, timestamps as ISO 8601 text.
"""

import base64
import json

SID = "k8s-a1b2c3d4e5f6g"
ACCOUNT = "123456789012"
ROLE_ARN = f"arn:aws:iam::{ACCOUNT}:role/{SID}-lambda-role"
FUNCTION_ARN = f"arn:aws:lambda:eu-west-1:{ACCOUNT}:function:{SID}-spot-savings-updater"


def b64(text):
    return base64.b64encode(text.encode("utf-8")).decode()


def tag_spec(resource_type, suffix):
    return {"ResourceType": resource_type,
            "Tags": [{"Key": "kestro_stack_id", "Value": SID}, {"Key": "Name", "Value": f"{SID}-{suffix}"}]}


STACK_FILTERS = [{"Name": "tag:Name", "Values": [f"{SID}*"]}, {"Name": "tag:kestro_stack_id", "Values": [SID]}]
TRUST_POLICY = json.dumps({"Version": "2012-10-17", "Statement": [
    {"Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"}, "Action": "sts:AssumeRole"}]})

# (service, operation, params, what the case shows)
REQUESTS = [
    # EC2
    ("ec2", "DescribeInstances", {"Filters": STACK_FILTERS}, "stack tag filter"),
    ("ec2", "DescribeInstances", {"Filters": STACK_FILTERS, "NextToken": "eyJ0b2tlbiI6IDJ9"}, "next page"),
    ("ec2", "DescribeInstances", {"InstanceIds": ["i-0123456789abcdef0"]}, "one id"),
    ("ec2", "RunInstances", {
        "ImageId": "ami-0abcdef1234567890", "InstanceType": "m6i.large", "MinCount": 1, "MaxCount": 1,
        "UserData": b64("#!/bin/bash\necho 'Grüße' > /tmp/x\n"),
        "IamInstanceProfile": {"Name": f"{SID}-worker-instance-profile"},
        "NetworkInterfaces": [{"DeviceIndex": 0, "SubnetId": "subnet-0a1b2c3d", "AssociatePublicIpAddress": False,
                               "DeleteOnTermination": True, "Groups": ["sg-0123abcd"]}],
        "BlockDeviceMappings": [
            {"DeviceName": "/dev/sda1", "Ebs": {"VolumeSize": 32, "VolumeType": "gp3", "DeleteOnTermination": False}},
            {"DeviceName": "/dev/sdb", "Ebs": {"VolumeSize": 100, "VolumeType": "gp3", "DeleteOnTermination": False}}],
        "TagSpecifications": [tag_spec("instance", "worker-abcdefghi"), tag_spec("volume", "worker-abcdefghi-vol")],
        "InstanceMarketOptions": {"MarketType": "spot", "SpotOptions": {
            "SpotInstanceType": "persistent", "InstanceInterruptionBehavior": "stop"}},
        "ClientToken": "run-token-1"}, "spot worker with two volumes, nested lists"),
    ("ec2", "DescribeImages", {
        "ExecutableUsers": ["all"], "Owners": ["amazon"], "IncludeDeprecated": False, "IncludeDisabled": False,
        "Filters": [{"Name": "architecture", "Values": ["arm64"]}, {"Name": "root-device-type", "Values": ["ebs"]},
                    {"Name": "name", "Values": ["ubuntu/images/hvm-ssd-gp3/ubuntu-noble-24.04-arm64-server-*"]}]},
     "booleans false, lists of one"),
    ("ec2", "DescribeInstanceTypes", {"InstanceTypes": ["m7g.metal"], "Filters": [
        {"Name": "bare-metal", "Values": ["true"]}]}, "renamed list"),
    ("ec2", "DescribeInstanceTypes", {"Filters": [{"Name": "supported-usage-class", "Values": ["capacity-block"]}],
                                      "MaxResults": 100}, "capacity block types"),
    ("ec2", "GetInstanceTypesFromInstanceRequirements", {
        "ArchitectureTypes": ["x86_64"], "VirtualizationTypes": ["hvm"], "MaxResults": 100,
        "InstanceRequirements": {"VCpuCount": {"Min": 2, "Max": 8}, "MemoryMiB": {"Min": 4096, "Max": 32768},
                                 "CpuManufacturers": ["intel", "amd"], "MemoryGiBPerVCpu": {"Min": 1.5, "Max": 8},
                                 "AcceleratorNames": ["a10g"], "AcceleratorCount": {"Min": 1, "Max": 4},
                                 "BareMetal": "excluded"}}, "requirements with doubles"),
    ("ec2", "DescribeSpotPriceHistory", {
        "StartTime": "2025-05-01T10:00:00+00:00", "EndTime": "2025-05-01T10:00:00.500000+00:00",
        "InstanceTypes": ["c7i.xlarge"], "ProductDescriptions": ["Linux/UNIX (Amazon VPC)"],
        "AvailabilityZone": "eu-west-1b"}, "timestamps with fraction"),
    ("ec2", "DescribeAvailabilityZones", {}, "empty input"),
    ("ec2", "DescribeInstanceStatus", {"InstanceIds": ["i-1", "i-2", "i-3"], "IncludeAllInstances": True},
     "list of many"),
    ("ec2", "StopInstances", {"InstanceIds": ["i-1", "i-2"], "Force": True}, "force"),
    ("ec2", "StartInstances", {"InstanceIds": ["i-1"]}, "start"),
    ("ec2", "TerminateInstances", {"InstanceIds": ["i-1"]}, "terminate"),
    ("ec2", "CreateVpc", {"CidrBlock": "10.0.0.0/16", "TagSpecifications": [tag_spec("vpc", "vpc")]}, "tagged"),
    ("ec2", "ModifyVpcAttribute", {"VpcId": "vpc-1", "EnableDnsHostnames": {"Value": True}}, "attribute"),
    ("ec2", "ModifyInstanceAttribute", {"InstanceId": "i-1", "SourceDestCheck": {"Value": False}}, "attribute"),
    ("ec2", "CreateSubnet", {"VpcId": "vpc-1", "CidrBlock": "10.0.16.0/28", "AvailabilityZone": "eu-west-1a",
                             "TagSpecifications": [tag_spec("subnet", "pubnet-eu-west-1a")]}, "subnet"),
    ("ec2", "AllocateAddress", {"Domain": "vpc", "TagSpecifications": [tag_spec("elastic-ip", "stack-eip")]}, "eip"),
    ("ec2", "AssociateAddress", {"AllocationId": "eipalloc-1", "InstanceId": "i-1"}, "associate"),
    ("ec2", "CreateRoute", {"RouteTableId": "rtb-1", "DestinationCidrBlock": "0.0.0.0/0",
                            "NetworkInterfaceId": "eni-1"}, "route"),
    ("ec2", "AuthorizeSecurityGroupIngress", {"GroupId": "sg-1", "IpPermissions": [
        {"IpProtocol": "-1", "UserIdGroupPairs": [{"GroupId": "sg-2"}]},
        {"IpProtocol": "tcp", "FromPort": 30000, "ToPort": 32767,
         "IpRanges": [{"CidrIp": "0.0.0.0/0", "Description": "General Web Service Port Pool"}]}],
        "TagSpecifications": [tag_spec("security-group-rule", "master-sg-ingress")]}, "nested lists"),
    ("ec2", "RevokeSecurityGroupEgress", {"GroupId": "sg-1", "IpPermissions": [
        {"IpProtocol": "-1", "IpRanges": [{"CidrIp": "0.0.0.0/0"}], "Ipv6Ranges": [], "PrefixListIds": []}]},
     "empty lists"),
    ("ec2", "DescribeTags", {"Filters": [{"Name": "key", "Values": ["kestro_stack_id"]},
                                         {"Name": "value", "Values": [SID]}]}, "tag query"),
    ("ec2", "DeleteTags", {"Resources": ["replacevol-1", "replacevol-2"],
                           "Tags": [{"Key": "kestro_stack_id", "Value": SID}]}, "tags"),
    ("ec2", "CancelSpotInstanceRequests", {"SpotInstanceRequestIds": ["sir-1", "sir-2"]}, "cancel"),
    ("ec2", "DescribeCapacityBlockOfferings", {
        "InstanceType": "p5.48xlarge", "InstanceCount": 2, "StartDateRange": "2025-07-01T00:00:00Z",
        "EndDateRange": "2025-07-15T00:00:00Z", "CapacityDurationHours": 168}, "offering query"),
    ("ec2", "PurchaseCapacityBlock", {
        "CapacityBlockOfferingId": "cb-0123456789", "InstancePlatform": "Linux/UNIX",
        "TagSpecifications": [{"ResourceType": "capacity-reservation",
                               "Tags": [{"Key": "kestro_capacity_block_id", "Value": "kestro-cb-abcdefghijklm"}]}]},
     "purchase"),
    ("ec2", "DescribeCapacityBlockExtensionOfferings", {"CapacityBlockExtensionDurationHours": 48,
                                                        "CapacityReservationId": "cr-1"}, "extension offerings"),
    ("ec2", "PurchaseCapacityBlockExtension", {"CapacityBlockExtensionOfferingId": "cbe-1",
                                               "CapacityReservationId": "cr-1"}, "extension"),
    ("ec2", "DescribeCapacityReservations", {"Filters": [{"Name": "tag:kestro_capacity_block_id",
                                                          "Values": ["kestro-cb-*"]}]}, "tag filter"),
    # S3
    ("s3", "CreateBucket", {"Bucket": SID}, "us-east-1: no configuration"),
    ("s3", "CreateBucket", {"Bucket": SID, "CreateBucketConfiguration": {"LocationConstraint": "eu-west-1"}},
     "location constraint"),
    ("s3", "PutBucketTagging", {"Bucket": SID, "Tagging": {"TagSet": [{"Key": "kestro_stack_id", "Value": SID}]}},
     "tag set, checksum required"),
    ("s3", "PutObject", {"Bucket": SID, "Key": "scripts/cluster autoscaler ü.py",
                         "Body": b64("print('hello')\n")}, "key with blank and non-ASCII"),
    ("s3", "PutObject", {"Bucket": SID, "Key": "metadata/worker_groups.json", "ContentType": "application/json",
                         "Body": b64(json.dumps({"g1": {"volume_cap": 100}}))}, "content type"),
    ("s3", "GetObject", {"Bucket": SID, "Key": "cost/spot_savings_summary.json"}, "get"),
    ("s3", "HeadBucket", {"Bucket": SID}, "head"),
    ("s3", "ListObjectsV2", {"Bucket": SID, "ContinuationToken": "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="},
     "continuation token"),
    ("s3", "DeleteObject", {"Bucket": SID, "Key": "autoscaling/group_minimal_workers.json"}, "delete"),
    ("s3", "DeleteObjects", {"Bucket": SID, "Delete": {"Objects": [{"Key": "a"}], "Quiet": True}}, "one object"),
    ("s3", "DeleteObjects", {"Bucket": SID, "Delete": {"Objects": [{"Key": "a"}, {"Key": "b/c"}]}}, "two objects"),
    ("s3", "DeleteBucket", {"Bucket": SID}, "delete"),
    # EFS
    ("efs", "CreateFileSystem", {"CreationToken": f"{SID}-fs", "PerformanceMode": "generalPurpose",
                                 "Encrypted": False, "ThroughputMode": "elastic", "Backup": False,
                                 "Tags": [{"Key": "Name", "Value": f"{SID}-shared-fs"},
                                          {"Key": "kestro_stack_id", "Value": SID}]}, "file system"),
    ("efs", "CreateMountTarget", {"FileSystemId": "fs-0123456789abcdef0", "SubnetId": "subnet-0a1b2c3d4e5f6a7b8",
                                  "SecurityGroups": ["sg-0123456789abcdef0", "sg-0123456789abcdef1",
                                                     "sg-0123456789abcdef2"]}, "mount target"),
    ("efs", "DescribeFileSystems", {"FileSystemId": "fs-1"}, "query string"),
    ("efs", "DescribeFileSystems", {"Marker": "next marker/+=", "MaxItems": 10}, "marker with reserved characters"),
    ("efs", "DescribeMountTargets", {"FileSystemId": "fs-1"}, "mount targets"),
    ("efs", "DeleteMountTarget", {"MountTargetId": "fsmt-0123456789abcdef0"}, "uri label"),
    ("efs", "DeleteFileSystem", {"FileSystemId": "fs-1"}, "uri label"),
    # ELBv2
    ("elbv2", "CreateLoadBalancer", {"Name": f"{SID}-internal-lb", "Subnets": ["subnet-1", "subnet-2", "subnet-3"],
                                     "SecurityGroups": ["sg-1"], "Scheme": "internal", "Type": "network",
                                     "IpAddressType": "ipv4", "Tags": [{"Key": "kestro_stack_id", "Value": SID}]},
     "member lists"),
    ("elbv2", "CreateTargetGroup", {"Name": f"{SID}-tcp-6443", "Protocol": "TCP", "Port": 6443, "VpcId": "vpc-1",
                                    "TargetType": "instance", "HealthCheckProtocol": "TCP",
                                    "Tags": [{"Key": "kestro_stack_id", "Value": SID}]}, "target group"),
    ("elbv2", "ModifyTargetGroupAttributes", {"TargetGroupArn": "arn:tg", "Attributes": [
        {"Key": "preserve_client_ip.enabled", "Value": "false"}]}, "attributes"),
    ("elbv2", "RegisterTargets", {"TargetGroupArn": "arn:tg", "Targets": [{"Id": "i-1", "Port": 6443},
                                                                          {"Id": "i-2", "Port": 6443}]}, "targets"),
    ("elbv2", "CreateListener", {"LoadBalancerArn": "arn:lb", "Protocol": "TCP", "Port": 443, "DefaultActions": [
        {"Type": "forward", "TargetGroupArn": "arn:tg"}]}, "listener"),
    ("elbv2", "DescribeLoadBalancers", {"Marker": "bWFya2Vy", "LoadBalancerArns": []}, "empty list is sent"),
    ("elbv2", "DescribeTargetGroups", {"LoadBalancerArn": "arn:lb"}, "by load balancer"),
    ("elbv2", "DeleteLoadBalancer", {"LoadBalancerArn": "arn:lb"}, "delete"),
    ("elbv2", "DeleteTargetGroup", {"TargetGroupArn": "arn:tg"}, "delete"),
    # IAM
    ("iam", "CreateRole", {"RoleName": f"{SID}-lambda-role", "AssumeRolePolicyDocument": TRUST_POLICY,
                           "Tags": [{"Key": "kestro_stack_id", "Value": SID}]}, "JSON document as text"),
    ("iam", "CreatePolicy", {"PolicyName": f"{SID}-bucket-access", "Description": f"{SID}-bucket-access",
                             "PolicyDocument": json.dumps({"Version": "2012-10-17", "Statement": [
                                 {"Effect": "Allow", "Action": ["s3:GetObject"], "Resource": "*"}]}),
                             "Tags": [{"Key": "kestro_stack_id", "Value": SID}]}, "policy"),
    ("iam", "AttachRolePolicy", {"RoleName": "r", "PolicyArn": "arn:aws:iam::aws:policy/AmazonEC2FullAccess"}, ""),
    ("iam", "GetRole", {"RoleName": f"{SID}-lambda-role"}, "waiter call"),
    ("iam", "GetInstanceProfile", {"InstanceProfileName": f"{SID}-master-instance-profile"}, "waiter call"),
    ("iam", "ListAttachedRolePolicies", {"RoleName": "role-ü", "Marker": "bWFya2Vy", "MaxItems": 100}, "paging"),
    ("iam", "ListPolicies", {"Scope": "Local", "OnlyAttached": False}, "boolean false"),
    ("iam", "ListRoles", {}, "empty input"),
    ("iam", "GetPolicyVersion", {"PolicyArn": "arn:aws:iam::123456789012:policy/p", "VersionId": "v3"}, ""),
    ("iam", "TagRole", {"RoleName": "r", "Tags": [{"Key": "Name", "Value": "r"}, {"Key": "k", "Value": "ü"}]}, ""),
    # STS
    ("sts", "GetCallerIdentity", {}, "empty input"),
    ("sts", "AssumeRole", {"RoleArn": ROLE_ARN, "RoleSessionName": "kestro", "DurationSeconds": 3600}, ""),
    # Lambda
    ("lambda", "CreateFunction", {
        "FunctionName": f"{SID}-data-updater", "Runtime": "python3.9", "Role": ROLE_ARN,
        "Handler": "lambda.lambda_handler", "Code": {"ZipFile": b64("PK\x03\x04 zip bytes")},
        "Description": f"{SID}-data-updater", "Timeout": 900, "MemorySize": 128, "Publish": True,
        "Tags": {"kestro_stack_id": SID}, "LoggingConfig": {"LogGroup": f"/aws/lambda/{SID}-data-updater-custom"}},
     "blob in a structure, map"),
    ("lambda", "PutFunctionConcurrency", {"FunctionName": f"{SID}-data-updater",
                                          "ReservedConcurrentExecutions": 1}, "uri label"),
    ("lambda", "AddPermission", {"FunctionName": FUNCTION_ARN, "StatementId": "statement-abc123",
                                 "Action": "lambda:InvokeFunction", "Principal": "scheduler.amazonaws.com",
                                 "SourceArn": "arn:aws:scheduler:eu-west-1:123456789012:schedule/default/x"},
     "ARN in the URI"),
    ("lambda", "Invoke", {"FunctionName": f"{SID}-spot-savings-updater", "InvocationType": "Event",
                          "Payload": b64(json.dumps({"stack_id": SID, "spot_instances": [["i-1", "open"]]},
                                                    indent=2))}, "blob payload"),
    ("lambda", "Invoke", {"FunctionName": f"{SID}-spot-savings-updater", "InvocationType": "RequestResponse",
                          "Payload": b64("{}")}, "synchronous"),
    ("lambda", "ListFunctions", {"Marker": "next/marker", "MaxItems": 50}, "query string"),
    ("lambda", "DeleteFunction", {"FunctionName": f"{SID}-node-handler"}, "delete"),
    # Scheduler
    ("scheduler", "CreateSchedule", {
        "Name": f"{SID}-sched-nat-monitor", "ScheduleExpression": "rate(1 minutes)",
        "FlexibleTimeWindow": {"Mode": "OFF"}, "State": "ENABLED", "StartDate": "2025-05-01T10:05:00.123456+00:00",
        "Target": {"Arn": FUNCTION_ARN, "RoleArn": ROLE_ARN}, "ClientToken": "sched-token"},
     "timestamp in a JSON body"),
    ("scheduler", "GetSchedule", {"Name": f"{SID}-sched-od2spot-gpu"}, "get"),
    ("scheduler", "UpdateSchedule", {"Name": f"{SID}-sched-od2spot-gpu", "State": "DISABLED",
                                     "ScheduleExpression": "rate(30 minutes)", "FlexibleTimeWindow": {"Mode": "OFF"},
                                     "Target": {"Arn": FUNCTION_ARN, "RoleArn": ROLE_ARN},
                                     "ClientToken": "sched-token"}, "update"),
    ("scheduler", "ListSchedules", {"NamePrefix": SID, "NextToken": "tok/en+"}, "prefix"),
    ("scheduler", "DeleteSchedule", {"Name": f"{SID}-sched-delete-resources", "ClientToken": "t"}, "delete"),
    # CloudWatch Logs
    ("logs", "CreateLogGroup", {"logGroupName": f"/aws/lambda/{SID}-data-updater-custom",
                                "tags": {"kestro_stack_id": SID}}, "map"),
    ("logs", "DescribeLogGroups", {"logGroupNamePrefix": f"/aws/lambda/{SID}", "nextToken": "abc"}, "prefix"),
    ("logs", "DeleteLogGroup", {"logGroupName": f"/aws/lambda/{SID}-data-updater-custom"}, "delete"),
    # Pricing
    ("pricing", "GetProducts", {"ServiceCode": "AmazonEC2", "Filters": [
        {"Type": "TERM_MATCH", "Field": f, "Value": v} for f, v in [
            ("instanceType", "m6i.large"), ("operatingSystem", "Linux"), ("regionCode", "eu-west-1"),
            ("tenancy", "Shared"), ("capacitystatus", "Used"), ("preInstalledSw", "NA"),
            ("marketoption", "OnDemand")]]}, "seven filters"),
    # Account
    ("account", "ListRegions", {"RegionOptStatusContains": ["ENABLED", "ENABLED_BY_DEFAULT"],
                                "NextToken": "next"}, "enabled regions"),
]

EC2_NS = "http://ec2.amazonaws.com/doc/2016-11-15/"
DESCRIBE_INSTANCES = f"""<?xml version="1.0" encoding="UTF-8"?>
<DescribeInstancesResponse xmlns="{EC2_NS}">
  <requestId>8f7724cf-496f-496e-8fe3-example</requestId>
  <reservationSet>
    <item>
      <reservationId>r-1234567890abcdef0</reservationId>
      <ownerId>{ACCOUNT}</ownerId>
      <groupSet/>
      <instancesSet>
        <item>
          <instanceId>i-1234567890abcdef0</instanceId>
          <imageId>ami-bff32ccc</imageId>
          <instanceState><code>16</code><name>running</name></instanceState>
          <privateIpAddress>10.0.24.7</privateIpAddress>
          <ipAddress>54.194.252.215</ipAddress>
          <instanceType>t3.micro</instanceType>
          <launchTime>2018-05-08T16:46:19.000Z</launchTime>
          <placement><availabilityZone>eu-west-1a</availabilityZone><tenancy>default</tenancy></placement>
          <instanceLifecycle>spot</instanceLifecycle>
          <spotInstanceRequestId>sir-abc123</spotInstanceRequestId>
          <sourceDestCheck>false</sourceDestCheck>
          <ebsOptimized>false</ebsOptimized>
          <tagSet>
            <item><key>Name</key><value>{SID}-worker-abcdefghi</value></item>
            <item><key>worker_group</key><value>gpu-ü</value></item>
          </tagSet>
          <networkInterfaceSet>
            <item><networkInterfaceId>eni-1</networkInterfaceId><groupSet>
              <item><groupId>sg-1</groupId><groupName>{SID}-worker-sg</groupName></item></groupSet>
            </item>
          </networkInterfaceSet>
        </item>
      </instancesSet>
    </item>
  </reservationSet>
  <nextToken>eyJ2IjoxfQ==</nextToken>
</DescribeInstancesResponse>"""

SPOT_PRICES = f"""<DescribeSpotPriceHistoryResponse xmlns="{EC2_NS}">
  <requestId>59dbff89-35bd-4eac-99ed-be587EXAMPLE</requestId>
  <spotPriceHistorySet>
    <item><instanceType>c7i.xlarge</instanceType><productDescription>Linux/UNIX (Amazon VPC)</productDescription>
      <spotPrice>0.031200</spotPrice><timestamp>2025-05-01T09:58:12.000Z</timestamp>
      <availabilityZone>eu-west-1b</availabilityZone></item>
  </spotPriceHistorySet>
  <nextToken/>
</DescribeSpotPriceHistoryResponse>"""

CALLER = """<GetCallerIdentityResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <GetCallerIdentityResult>
    <Arn>arn:aws:iam::123456789012:user/Alice</Arn><UserId>AKIAI44QH8DHBEXAMPLE</UserId>
    <Account>123456789012</Account>
  </GetCallerIdentityResult>
  <ResponseMetadata><RequestId>01234567-89ab-cdef-0123-456789abcdef</RequestId></ResponseMetadata>
</GetCallerIdentityResponse>"""

ATTACHED = """<ListAttachedRolePoliciesResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">
  <ListAttachedRolePoliciesResult>
    <AttachedPolicies>
      <member><PolicyName>AdministratorAccess</PolicyName>
        <PolicyArn>arn:aws:iam::aws:policy/AdministratorAccess</PolicyArn></member>
    </AttachedPolicies>
    <IsTruncated>true</IsTruncated><Marker>bWFya2VyLTI=</Marker>
  </ListAttachedRolePoliciesResult>
  <ResponseMetadata><RequestId>req-iam</RequestId></ResponseMetadata>
</ListAttachedRolePoliciesResponse>"""

POLICY_VERSION = """<GetPolicyVersionResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">
  <GetPolicyVersionResult><PolicyVersion>
    <Document>%7B%22Version%22%3A%222012-10-17%22%2C%22Statement%22%3A%5B%5D%7D</Document>
    <IsDefaultVersion>true</IsDefaultVersion><VersionId>v3</VersionId>
    <CreateDate>2024-01-02T03:04:05Z</CreateDate>
  </PolicyVersion></GetPolicyVersionResult>
  <ResponseMetadata><RequestId>req-iam-2</RequestId></ResponseMetadata>
</GetPolicyVersionResponse>"""

LOAD_BALANCERS = """<DescribeLoadBalancersResponse xmlns="http://elasticloadbalancing.amazonaws.com/doc/2015-12-01/">
  <DescribeLoadBalancersResult>
    <LoadBalancers>
      <member><LoadBalancerArn>arn:lb</LoadBalancerArn><VpcId>vpc-1</VpcId><Scheme>internal</Scheme>
        <State><Code>active</Code></State><CreatedTime>2024-05-01T10:00:00.120Z</CreatedTime>
        <AvailabilityZones><member><ZoneName>eu-west-1a</ZoneName><SubnetId>subnet-1</SubnetId>
          <LoadBalancerAddresses/></member></AvailabilityZones>
        <SecurityGroups/></member>
    </LoadBalancers>
  </DescribeLoadBalancersResult>
  <ResponseMetadata><RequestId>req-elb</RequestId></ResponseMetadata>
</DescribeLoadBalancersResponse>"""

LIST_OBJECTS = """<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>k8s-a1b2c3d4e5f6g</Name><Prefix></Prefix><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys>
  <IsTruncated>true</IsTruncated><NextContinuationToken>1ueGcxLPRx1Tr</NextContinuationToken>
  <Contents><Key>scripts/a b ü.py</Key><LastModified>2024-05-01T10:00:00.000Z</LastModified>
    <ETag>"9b2cf535f27731c974343645a3985328"</ETag><Size>434234</Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key>cost/spot_savings_summary.json</Key><LastModified>2024-05-02T10:00:00.000Z</LastModified>
    <Size>12</Size><StorageClass>STANDARD</StorageClass></Contents>
</ListBucketResult>"""

PRICE_ITEM = json.dumps({"product": {"attributes": {"instanceType": "m6i.large"}},
                         "terms": {"OnDemand": {"X.Y": {"priceDimensions": {"X.Y.Z": {
                             "pricePerUnit": {"USD": "0.0960000000"}}}}}}})

# (service, operation, status, headers, body, what the case shows)
REPLIES = [
    ("ec2", "DescribeInstances", 200, [], DESCRIBE_INSTANCES, "nested item lists, empty list, tags"),
    ("ec2", "DescribeSpotPriceHistory", 200, [], SPOT_PRICES, "price and timestamp"),
    ("ec2", "DescribeInstances", 400, [], f"""<?xml version="1.0" encoding="UTF-8"?>
<Response><Errors><Error><Code>InvalidInstanceID.NotFound</Code>
<Message>The instance ID 'i-1' does not exist</Message></Error></Errors>
<RequestID>ea966190-f9aa-478e-9ede-example</RequestID></Response>""", "ec2 error"),
    ("ec2", "RunInstances", 503, [], "<html><body><b>Http/1.1 Service Unavailable</b></body></html>",
     "bare 503 page"),
    ("sts", "GetCallerIdentity", 200, [], CALLER, "result wrapper"),
    ("sts", "GetCallerIdentity", 403, [], """<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <Error><Type>Sender</Type><Code>SignatureDoesNotMatch</Code>
  <Message>The request signature we calculated does not match the signature you provided.</Message></Error>
  <RequestId>4b6c2a38-example</RequestId></ErrorResponse>""", "query error"),
    ("iam", "ListAttachedRolePolicies", 200, [], ATTACHED, "one member, marker"),
    ("iam", "GetPolicyVersion", 200, [], POLICY_VERSION, "URL-encoded document stays text"),
    ("iam", "GetRole", 404, [], """<ErrorResponse xmlns="https://iam.amazonaws.com/doc/2010-05-08/">
  <Error><Type>Sender</Type><Code>NoSuchEntity</Code><Message>The role with name r cannot be found.</Message>
  </Error><RequestId>req-404</RequestId></ErrorResponse>""", "waiter retry error"),
    ("elbv2", "DescribeLoadBalancers", 200, [], LOAD_BALANCERS, "empty lists, fractional timestamp"),
    ("s3", "ListObjectsV2", 200, [["x-amz-request-id", "S3REQ"]], LIST_OBJECTS, "flattened list"),
    ("s3", "GetObject", 200, [["Content-Type", "application/json"], ["Last-Modified", "Wed, 01 May 2024 10:00:00 GMT"],
                              ["Content-Length", "28"], ["ETag", '"abc"'], ["x-amz-meta-owner", "kestro"]],
     '{"summary": {"saved": 1.25}}', "body as blob, headers"),
    ("s3", "GetObject", 404, [["x-amz-request-id", "S3REQ2"]], """<?xml version="1.0" encoding="UTF-8"?>
<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message>
<Key>cost/spot_savings_summary.json</Key><RequestId>S3REQ2</RequestId><HostId>host</HostId></Error>""",
     "S3 error"),
    ("s3", "HeadBucket", 404, [["x-amz-request-id", "S3REQ3"]], "", "HEAD without body: the status is the code"),
    ("s3", "HeadBucket", 200, [["x-amz-bucket-region", "eu-west-1"], ["x-amz-request-id", "S3REQ4"]], "",
     "header member"),
    ("pricing", "GetProducts", 200, [["x-amzn-RequestId", "p-1"]], json.dumps(
        {"FormatVersion": "aws_v1", "PriceList": [PRICE_ITEM], "NextToken": "n"}), "price list items are text"),
    ("logs", "CreateLogGroup", 400, [["x-amzn-RequestId", "l-1"]], json.dumps(
        {"__type": "ResourceAlreadyExistsException", "message": "The specified log group already exists"}),
     "json error"),
    ("logs", "DescribeLogGroups", 200, [], json.dumps({"logGroups": [
        {"logGroupName": f"/aws/lambda/{SID}-a-custom", "creationTime": 1714557600123, "storedBytes": 0}]}),
     "epoch milliseconds stay a number"),
    ("logs", "DescribeLogGroups", 400, [], json.dumps(
        {"__type": "com.amazonaws.logs#ThrottlingException", "message": "Rate exceeded"}), "namespaced code"),
    ("account", "ListRegions", 200, [], json.dumps({"Regions": [
        {"RegionName": "eu-west-1", "RegionOptStatus": "ENABLED_BY_DEFAULT"},
        {"RegionName": "ap-east-1", "RegionOptStatus": "ENABLED"}], "NextToken": "t"}), "regions"),
    ("lambda", "Invoke", 200, [["X-Amz-Executed-Version", "$LATEST"], ["X-Amz-Function-Error", "Unhandled"]],
     json.dumps({"errorMessage": "boom", "errorType": "KeyError"}), "payload, status code, headers"),
    ("lambda", "CreateFunction", 400, [["x-amzn-ErrorType", "InvalidParameterValueException:http://internal"],
                                       ["x-amzn-RequestId", "lam-1"]],
     json.dumps({"Type": "User", "message": "The role defined for the function cannot be assumed by Lambda."}),
     "error type header"),
    ("scheduler", "GetSchedule", 200, [], json.dumps({
        "Name": "s", "State": "ENABLED", "ScheduleExpression": "rate(24 hours)", "StartDate": 1714557900.5,
        "FlexibleTimeWindow": {"Mode": "OFF"}, "Target": {"Arn": FUNCTION_ARN, "RoleArn": ROLE_ARN}}),
     "fractional epoch timestamp"),
    ("scheduler", "CreateSchedule", 400, [["x-amzn-ErrorType", "ValidationException"]],
     json.dumps({"Message": "The execution role you provide must allow AWS EventBridge Scheduler to assume it."}),
     "capitalised Message"),
    ("efs", "DescribeFileSystems", 200, [], json.dumps({"FileSystems": [
        {"FileSystemId": "fs-1", "CreationTime": 1714557600.0, "NumberOfMountTargets": 0, "SizeInBytes": {"Value": 6144},
         "LifeCycleState": "available", "PerformanceMode": "generalPurpose", "Tags": []}]}), "empty list"),
]
