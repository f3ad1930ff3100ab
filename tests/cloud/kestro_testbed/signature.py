"""SigV4 signature check with botocore's own signer, answered with the error each service gives.

Known key pairs (everything else is refused as an unknown key):
  - the test pair of the fixtures (`TEST_ACCESS_KEY_ID` / `TEST_SECRET_ACCESS_KEY`);
  - the instance role credentials that our metadata service hands out (they need their session token);
  - access keys created through moto's IAM (`CreateAccessKey`), in any account;
  - temporary credentials from moto's STS (`AssumeRole` ...), which need their session token.

The server side recomputes the signature from what the client says it signed: the signed header list,
the request line as sent, and the payload hash (checked against the body unless the client declared an
unsigned or streamed payload). Requests dated more than 15 minutes away from now are refused, as AWS
refuses them.
"""

from __future__ import annotations

import datetime
import hashlib
import hmac
from dataclasses import dataclass
from urllib.parse import quote, unquote

from botocore.auth import S3SigV4Auth, SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.compat import HTTPHeaders
from botocore.credentials import Credentials

from .errors import AwsError
from .wire import Call

TEST_ACCESS_KEY_ID = "AKIAKESTROTESTBED001"
TEST_SECRET_ACCESS_KEY = "kestro/testbed/secret/key/0123456789abcdef"
MAX_SKEW = datetime.timedelta(minutes=15)
_UNHASHED = ("UNSIGNED-PAYLOAD", "STREAMING-")


@dataclass
class KnownKey:
    secret: str
    session_token: str | None = None


# (unknown key, bad signature, expired) error codes by protocol, as the services answer them.
_CODES = {
    "ec2": ("AuthFailure", "AuthFailure", "RequestExpired"),
    "query": ("InvalidClientTokenId", "SignatureDoesNotMatch", "SignatureDoesNotMatch"),
    "json": ("UnrecognizedClientException", "InvalidSignatureException", "InvalidSignatureException"),
    "rest-json": ("UnrecognizedClientException", "InvalidSignatureException", "InvalidSignatureException"),
    "rest-xml": ("InvalidAccessKeyId", "SignatureDoesNotMatch", "RequestTimeTooSkewed"),
}


def _error(protocol: str | None, which: int, message: str) -> AwsError:
    code = _CODES.get(protocol or "query", _CODES["query"])[which]
    return AwsError(code, message, 401 if code == "AuthFailure" else 403)


def moto_key(access_key: str) -> KnownKey | None:
    """A key pair that moto's IAM or STS issued, in any account."""
    from moto.iam.models import iam_backends
    from moto.sts.models import sts_backends

    for account_id in list(iam_backends.keys()):
        for backend in list(iam_backends[account_id].values()):
            for user in list(backend.users.values()):
                for key in user.access_keys:
                    if key.access_key_id == access_key:
                        return KnownKey(key.secret_access_key)
    for account_id in list(sts_backends.keys()):
        for backend in list(sts_backends[account_id].values()):
            for role in backend.assumed_roles:
                if role.access_key_id == access_key:
                    return KnownKey(role.secret_access_key, role.session_token)
    return None


class _ServerSideAuth(SigV4Auth):
    """botocore's signer, signing exactly the headers the client listed (the server's view)."""

    def __init__(self, credentials, service, region, signed):
        super().__init__(credentials, service, region)
        self._signed = signed

    def headers_to_sign(self, request):
        headers = HTTPHeaders()
        for name, value in request.headers.items():
            if name.lower() in self._signed:
                headers[name.lower()] = value
        return headers


class _ServerSideS3Auth(_ServerSideAuth, S3SigV4Auth):
    pass


def _canonical_query(query: str, drop: str | None) -> str:
    pairs = []
    for pair in query.split("&") if query else []:
        key, _, value = pair.partition("=")
        if unquote(key) != drop:
            pairs.append(f"{quote(unquote(key), safe='-_.~')}={quote(unquote(value), safe='-_.~')}")
    return "&".join(pairs)


def _timestamp(call: Call) -> str | None:
    if call.credential.in_query:
        return call.request.args.get("X-Amz-Date")
    return call.request.headers.get("X-Amz-Date")


def _expected_signature(call: Call, key: KnownKey, timestamp: str) -> str:
    cred = call.credential
    raw = call.request.environ.get("RAW_URI") or call.request.environ.get("REQUEST_URI") or call.request.path
    path, _, query = raw.partition("?")
    query = _canonical_query(query, "X-Amz-Signature" if cred.in_query else None)
    headers = {name: value for name, value in call.request.headers.items()
               if name.lower() in cred.signed_headers}
    request = AWSRequest(method=call.request.method, url=f"http://{call.request.host}{path}?{query}",
                         data=call.body, headers=headers)
    request.context["timestamp"] = timestamp
    is_s3 = cred.signing_name == "s3"
    if cred.in_query and is_s3:
        request.headers["X-Amz-Content-SHA256"] = "UNSIGNED-PAYLOAD"
    auth_class = _ServerSideS3Auth if is_s3 else _ServerSideAuth
    auth = auth_class(Credentials(cred.access_key, key.secret, key.session_token), cred.signing_name,
                      cred.region, set(cred.signed_headers))
    canonical = auth.canonical_request(request)
    return auth.signature(auth.string_to_sign(request, canonical), request)


def _check_payload_hash(call: Call) -> None:
    declared = call.request.headers.get("X-Amz-Content-SHA256")
    if declared is None or declared.startswith(_UNHASHED):
        return
    if declared != hashlib.sha256(call.body).hexdigest():
        if call.protocol == "rest-xml":
            raise AwsError("XAmzContentSHA256Mismatch",
                           "The provided 'x-amz-content-sha256' header does not match what was computed.")
        raise _error(call.protocol, 1, "The request body does not match its x-amz-content-sha256 header.")


def _check_time(call: Call, timestamp: str | None, now: datetime.datetime) -> None:
    try:
        signed_at = datetime.datetime.strptime(timestamp or "", "%Y%m%dT%H%M%SZ").replace(
            tzinfo=datetime.timezone.utc)
    except ValueError:
        raise _error(call.protocol, 1, "The request has no valid X-Amz-Date.") from None
    if call.credential.in_query:
        expires = int(call.request.args.get("X-Amz-Expires", "0") or 0)
        if now > signed_at + datetime.timedelta(seconds=expires):
            raise AwsError("AccessDenied", "Request has expired", 403)
        return
    if abs(now - signed_at) > MAX_SKEW:
        raise _error(call.protocol, 2, f"Signature expired: {timestamp} is now earlier or later than "
                                       f"{now.strftime('%Y%m%dT%H%M%SZ')} plus or minus 15 minutes.")


def check(call: Call, key: KnownKey | None, now: datetime.datetime | None = None) -> None:
    """Raises the service's AwsError when `call` is unsigned, signed by an unknown key, signed with the
    wrong secret or session token, or stale; returns quietly when the signature is what AWS expects."""
    if call.credential is None:
        raise AwsError("MissingAuthenticationToken", "Request is missing Authentication Token", 403)
    if key is None:
        raise _error(call.protocol, 0, "The security token included in the request is invalid.")
    token = (call.request.args.get("X-Amz-Security-Token") if call.credential.in_query
             else call.request.headers.get("X-Amz-Security-Token"))
    if token != key.session_token:  # a token the key does not have is as wrong as a missing one
        raise _error(call.protocol, 0, "The security token included in the request is invalid.")
    timestamp = _timestamp(call)
    _check_time(call, timestamp, now or datetime.datetime.now(datetime.timezone.utc))
    _check_payload_hash(call)
    expected = _expected_signature(call, key, timestamp)
    if not hmac.compare_digest(expected, call.credential.signature):
        raise _error(call.protocol, 1, "The request signature we calculated does not match the signature "
                                       "you provided. Check your AWS Secret Access Key and signing method.")
