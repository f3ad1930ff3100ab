"""The instance metadata service (IMDSv2) at the test bed's base URL.

moto's own metadata responder accepts any request and always names one fixed role; the programs under
test need the IMDSv2 handshake (a PUT for the token, the token on every read) and a role that a test
chooses, with credentials the signature check accepts. This module answers /latest/api/token and
/latest/meta-data/... itself:

  - PUT /latest/api/token with X-aws-ec2-metadata-token-ttl-seconds (1..21600) gives a token;
  - GET /latest/meta-data/<path> needs a valid token (401 without), 404 for an unknown path;
  - iam/security-credentials/ names the instance role, 404 while the instance has none (the default);
  - iam/security-credentials/<role> gives temporary credentials of that role.

The role is set through the control API (see control.py); `set_role` also creates it in moto's IAM
with the policies the test gives.
"""

from __future__ import annotations

import datetime
import json
import secrets
import threading
from typing import Any

from werkzeug.wrappers import Request

from .errors import Reply
from .signature import KnownKey

TOKEN_PATH = "/latest/api/token"
METADATA_PREFIX = "/latest/meta-data/"
ROLE_ACCESS_KEY_ID = "ASIAKESTROINSTANCE01"
ROLE_SECRET_ACCESS_KEY = "kestro/testbed/instance/role/secret/0001"
ROLE_SESSION_TOKEN = "kestro-testbed-instance-role-session-token"
ACCOUNT_ID = "123456789012"
MAX_TTL = 21600

_STATIC = {
    "ami-id": "ami-0kestrotestbed0001",
    "ami-launch-index": "0",
    "hostname": "ip-10-0-0-10.ec2.internal",
    "instance-id": "i-0kestrotestbed0001",
    "instance-life-cycle": "on-demand",
    "instance-type": "t3.medium",
    "local-hostname": "ip-10-0-0-10.ec2.internal",
    "local-ipv4": "10.0.0.10",
    "mac": "0a:00:00:00:00:01",
    "public-ipv4": "198.51.100.10",
    "reservation-id": "r-0kestrotestbed0001",
    "security-groups": "default",
}


def _text(status: int, body: str) -> Reply:
    return status, {"Content-Type": "text/plain"}, body.encode("utf-8")


class MetadataService:
    """State of the metadata service: issued tokens and the instance role. Thread-safe."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._tokens: dict[str, datetime.datetime] = {}
        self.role_name: str | None = None
        self.region = "us-east-1"

    def reset(self) -> None:
        with self._lock:
            self._tokens.clear()
            self.role_name = None
            self.region = "us-east-1"

    def known_key(self, access_key: str) -> KnownKey | None:
        if access_key == ROLE_ACCESS_KEY_ID and self.role_name is not None:
            return KnownKey(ROLE_SECRET_ACCESS_KEY, ROLE_SESSION_TOKEN)
        return None

    def answer(self, request: Request) -> Reply:
        if request.path == TOKEN_PATH:
            return self._token(request)
        if not request.path.startswith(METADATA_PREFIX):
            return _text(404, "Not Found")
        if request.method != "GET":
            return _text(405, "Method Not Allowed")
        if not self._token_valid(request.headers.get("X-aws-ec2-metadata-token", "")):
            return _text(401, "Unauthorized")
        value = self._value(request.path[len(METADATA_PREFIX):])
        return _text(200, value) if value is not None else _text(404, "Not Found")

    def _token(self, request: Request) -> Reply:
        if request.method != "PUT":
            return _text(405, "Method Not Allowed")
        try:
            ttl = int(request.headers.get("X-aws-ec2-metadata-token-ttl-seconds", ""))
        except ValueError:
            return _text(400, "Bad Request")
        if not 1 <= ttl <= MAX_TTL:
            return _text(400, "Bad Request")
        token = secrets.token_urlsafe(32)
        with self._lock:
            self._tokens[token] = _now() + datetime.timedelta(seconds=ttl)
        return 200, {"Content-Type": "text/plain", "X-aws-ec2-metadata-token-ttl-seconds": str(ttl)}, \
            token.encode("ascii")

    def _token_valid(self, token: str) -> bool:
        with self._lock:
            expiry = self._tokens.get(token)
        return expiry is not None and expiry > _now()

    def _value(self, path: str) -> str | None:
        values = dict(_STATIC, **{"placement/region": self.region,
                                  "placement/availability-zone": self.region + "a"})
        if self.role_name is not None:
            values["iam/security-credentials/"] = self.role_name
            values[f"iam/security-credentials/{self.role_name}"] = self._credentials()
            values["iam/info"] = json.dumps({
                "Code": "Success", "LastUpdated": _iso(_now()),
                "InstanceProfileArn": f"arn:aws:iam::{ACCOUNT_ID}:instance-profile/{self.role_name}",
                "InstanceProfileId": "AIPAKESTROTESTBED0001"})
        if path in values:
            return values[path]
        if path.rstrip("/") in values:  # a leaf read with a trailing slash, as botocore reads the zone
            return values[path.rstrip("/")]
        if path == "" or path.endswith("/"):
            children = sorted({k[len(path):].split("/", 1)[0] + ("/" if "/" in k[len(path):] else "")
                               for k in values if k.startswith(path) and k != path})
            return "\n".join(children) if children else None
        return None

    def _credentials(self) -> str:
        now = _now()
        return json.dumps({
            "Code": "Success", "LastUpdated": _iso(now), "Type": "AWS-HMAC",
            "AccessKeyId": ROLE_ACCESS_KEY_ID, "SecretAccessKey": ROLE_SECRET_ACCESS_KEY,
            "Token": ROLE_SESSION_TOKEN, "Expiration": _iso(now + datetime.timedelta(hours=6))})

    def set_role(self, role_name: str | None, policies: list[Any] | None = None,
                 region: str | None = None) -> dict[str, Any]:
        """Names the instance role (None: no role). With `policies` (IAM policy documents), creates the
        role in moto's IAM, trusted by EC2, with one managed policy per document attached in order."""
        with self._lock:
            self.role_name = role_name
            if region:
                self.region = region
        attached = []
        if role_name is not None and policies is not None:
            attached = _create_role(role_name, policies)
        return {"role_name": role_name, "region": self.region, "attached_policies": attached}


def _create_role(role_name: str, policies: list[Any]) -> list[str]:
    from moto.iam.models import iam_backends

    iam = iam_backends[ACCOUNT_ID]["aws"]
    trust = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "sts:AssumeRole",
                                                     "Principal": {"Service": "ec2.amazonaws.com"}}]}
    iam.create_role(role_name=role_name, assume_role_policy_document=json.dumps(trust), path="/",
                    permissions_boundary=None, description="", tags=[], max_session_duration="3600")
    arns = []
    for index, document in enumerate(policies, start=1):
        text = document if isinstance(document, str) else json.dumps(document)
        policy = iam.create_policy(description="", path="/", policy_document=text,
                                   policy_name=f"{role_name}-policy-{index}", tags=[])
        iam.attach_role_policy(policy.arn, role_name)
        arns.append(policy.arn)
    return arns


def _now() -> datetime.datetime:
    return datetime.datetime.now(datetime.timezone.utc)


def _iso(moment: datetime.datetime) -> str:
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")
