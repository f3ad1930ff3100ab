"""Sample documents built from the API models, the wire rendering of replies, and the conversions
between the client's document form and botocore's Python values.

The client's documents carry blobs as base64 text and timestamps as ISO 8601 text; botocore takes and
gives bytes and datetime objects. Samples are generated from botocore's shapes, keeping only members
that the client's compiled-in model has too (the two model versions may differ by a few members).
"""

import base64
import datetime
import email.utils
import json
from xml.sax.saxutils import escape, quoteattr

UTC = datetime.timezone.utc
TEXTS = ["plain", "non-ASCII: Grüße, 東京, ½ €", "with <xml> & \"quotes\"", "emoji 🚀 and tab\t"]
HEADER_TEXTS = ["plain-text", "value with spaces"]


def iso(dt):
    """The client's result form of a timestamp."""
    return dt.astimezone(UTC).isoformat()


# ----- samples ---------------------------------------------------------------------------------


class Sampler:
    """Builds a value for a botocore shape, in the client's document form.

    variant 0 gives lists of one element, variant 1 lists of two, variant 2 empty lists (except where
    the member is required); strings take turns through TEXTS, so non-ASCII text appears everywhere.
    """

    def __init__(self, our_shapes, variant, max_depth=6):
        self.our_shapes = our_shapes
        self.variant = variant
        self.max_depth = max_depth
        self.counter = 0

    def _next(self):
        self.counter += 1
        return self.counter

    def value(self, shape, depth=0, location=None, required=True):
        kind = shape.type_name
        if kind == "structure":
            return self.structure(shape, depth)
        if kind == "list":
            count = [1, 2, 0][self.variant % 3]
            if count == 0 and (required or location):
                count = 1
            count = max(count, shape.metadata.get("min", 0))
            return [self.value(shape.member, depth + 1, location) for _ in range(count)]
        if kind == "map":
            return {f"key{i}": self.value(shape.value, depth + 1) for i in range(1 + self.variant % 2)}
        return self.scalar(shape, location)

    def structure(self, shape, depth):
        ours = self.our_shapes.get(shape.name, {}).get("members", {})
        required = set(shape.required_members)
        out = {}
        for name, member in shape.members.items():
            if name not in ours or member.serialization.get("eventstream"):
                continue
            if depth >= self.max_depth and name not in required:
                continue
            if member.type_name == "structure" and depth >= self.max_depth - 1 and name not in required:
                continue
            location = member.serialization.get("location")
            out[name] = self.value(member, depth + 1, location, name in required)
        return out

    def scalar(self, shape, location):
        n = self._next()
        kind = shape.type_name
        if kind == "string":
            enum = shape.enum
            if enum:
                return enum[n % len(enum)]
            if location in ("header", "headers", "uri", "querystring"):
                text = f"{HEADER_TEXTS[n % 2]}-{n}"
            else:
                text = f"{TEXTS[(n + self.variant) % len(TEXTS)]} #{n}"
            return text.ljust(shape.metadata.get("min", 0), "x")
        if kind in ("integer", "long"):
            value = n * (1234567891 if kind == "long" else 3)
            low, high = shape.metadata.get("min"), shape.metadata.get("max")
            if high is not None and value > high:
                value = high
            if low is not None and value < low:
                value = low
            return value
        if kind == "boolean":
            return (n + self.variant) % 2 == 0
        if kind in ("float", "double"):
            return n + 0.25
        if kind == "timestamp":
            dt = datetime.datetime(2024, 3, 1, 12, 34, 56, tzinfo=UTC) + datetime.timedelta(days=n)
            if self.variant == 1:
                dt = dt.replace(microsecond=250000)
            return dt.isoformat() if n % 2 else dt.strftime("%Y-%m-%dT%H:%M:%SZ")
        if kind == "blob":
            # UTF-8, since botocore's parser decodes blob payloads as text
            return base64.b64encode(f"blob {n} \u00e9\x00\u20ac".encode()).decode()
        raise ValueError(f"no sample for {kind}")


# ----- the client's document form <-> botocore's values ----------------------------------------


def to_botocore_input(shape, value):
    """Blobs from base64 text to bytes; everything else as it is (botocore reads ISO timestamps)."""
    if shape is None or value is None:
        return value
    kind = shape.type_name
    if kind == "blob":
        return base64.b64decode(value)
    if kind == "structure":
        return {k: to_botocore_input(shape.members.get(k), v) for k, v in value.items()}
    if kind == "list":
        return [to_botocore_input(shape.member, v) for v in value]
    if kind == "map":
        return {k: to_botocore_input(shape.value, v) for k, v in value.items()}
    return value


def from_botocore_output(shape, value):
    """botocore's parsed values in the client's document form."""
    if shape is None or value is None:
        return value
    kind = shape.type_name
    if kind == "timestamp":
        return iso(value)
    if kind == "blob":
        raw = value.encode("utf-8") if isinstance(value, str) else value
        return base64.b64encode(raw).decode()
    if kind == "structure":
        return {k: from_botocore_output(shape.members[k], v) for k, v in value.items() if k in shape.members}
    if kind == "list":
        return [from_botocore_output(shape.member, v) for v in value]
    if kind == "map":
        return {k: from_botocore_output(shape.value, v) for k, v in value.items()}
    return value


def to_python_value(shape, value):
    """A sample in document form as Python values (datetime, bytes) for rendering a reply."""
    if value is None:
        return None
    kind = shape.type_name
    if kind == "timestamp":
        return datetime.datetime.fromisoformat(value.replace("Z", "+00:00"))
    if kind == "blob":
        return base64.b64decode(value)
    if kind == "structure":
        return {k: to_python_value(shape.members[k], v) for k, v in value.items()}
    if kind == "list":
        return [to_python_value(shape.member, v) for v in value]
    if kind == "map":
        return {k: to_python_value(shape.value, v) for k, v in value.items()}
    return value


# ----- rendering replies -----------------------------------------------------------------------


def scalar_text(shape, value, default_ts="iso8601"):
    kind = shape.type_name
    if kind == "boolean":
        return "true" if value else "false"
    if kind == "timestamp":
        fmt = shape.serialization.get("timestampFormat", default_ts)
        if fmt == "unixTimestamp":
            return str(int(value.timestamp()))
        if fmt == "rfc822":
            return email.utils.format_datetime(value.astimezone(UTC), usegmt=True)
        return value.astimezone(UTC).isoformat().replace("+00:00", "Z")
    if kind == "blob":
        return base64.b64encode(value).decode()
    return str(value)


class XmlRenderer:
    def __init__(self, protocol):
        self.protocol = protocol

    def member_name(self, shape, name):
        return shape.serialization.get("name", name)

    def element(self, name, shape, value):
        kind = shape.type_name
        if kind == "structure":
            return self.structure(name, shape, value)
        if kind == "list":
            if shape.serialization.get("flattened"):
                return "".join(self.element(name, shape.member, item) for item in value)
            item = shape.member.serialization.get("name", "item" if self.protocol == "ec2" else "member")
            return f"<{name}>" + "".join(self.element(item, shape.member, v) for v in value) + f"</{name}>"
        if kind == "map":
            key_name = shape.key.serialization.get("name", "key")
            value_name = shape.value.serialization.get("name", "value")
            entries = "".join(
                f"<entry>{self.element(key_name, shape.key, k)}{self.element(value_name, shape.value, v)}</entry>"
                for k, v in value.items())
            return f"<{name}>{entries}</{name}>"
        return f"<{name}>{escape(scalar_text(shape, value))}</{name}>"

    def structure(self, name, shape, value, extra=""):
        attrs, children = "", ""
        for member_name, member in shape.members.items():
            if member_name not in value or member.serialization.get("location"):
                continue
            xml_name = self.member_name(member, member_name)
            if member.serialization.get("xmlAttribute"):
                attrs += f" {xml_name}={quoteattr(scalar_text(member, value[member_name]))}"
            else:
                children += self.element(xml_name, member, value[member_name])
        return f"<{name}{attrs}>{children}{extra}</{name}>"


def json_value(shape, value):
    kind = shape.type_name
    if kind == "structure":
        return {m.serialization.get("name", n): json_value(m, value[n])
                for n, m in shape.members.items() if n in value and not m.serialization.get("location")}
    if kind == "list":
        return [json_value(shape.member, v) for v in value]
    if kind == "map":
        return {k: json_value(shape.value, v) for k, v in value.items()}
    if kind == "timestamp":
        fmt = shape.serialization.get("timestampFormat", "unixTimestamp")
        return value.timestamp() if fmt == "unixTimestamp" else scalar_text(shape, value, fmt)
    if kind == "blob":
        return base64.b64encode(value).decode()
    return value


def render_reply(protocol, operation_model, value, request_id="req-0001", ascii_json=True):
    """(status, headers list, body bytes) of a 200 reply carrying `value` (document form)."""
    shape = operation_model.output_shape
    name = operation_model.name
    value = to_python_value(shape, value) if shape is not None else {}
    headers = [["x-amzn-RequestId", request_id]]
    if protocol in ("ec2", "query"):
        ns = operation_model.metadata.get("xmlNamespace", "")
        renderer = XmlRenderer(protocol)
        if protocol == "ec2":
            body = renderer.structure(f"{name}Response", shape, value, "") if shape else f"<{name}Response/>"
            body = body.replace(f"<{name}Response>", f'<{name}Response xmlns="{ns}"><requestId>{request_id}</requestId>', 1)
        else:
            wrapper = shape.serialization.get("resultWrapper", f"{name}Result") if shape else f"{name}Result"
            result = renderer.structure(wrapper, shape, value) if shape else ""
            body = (f'<{name}Response xmlns="{ns}">{result}'
                    f"<ResponseMetadata><RequestId>{request_id}</RequestId></ResponseMetadata></{name}Response>")
        return 200, headers + [["Content-Type", "text/xml"]], body.encode("utf-8")
    if protocol == "json":
        body = json.dumps(json_value(shape, value) if shape else {}, ensure_ascii=ascii_json)
        return 200, headers + [["Content-Type", "application/x-amz-json-1.1"]], body.encode("utf-8")
    return render_rest_reply(protocol, shape, value, headers, ascii_json)


def render_rest_reply(protocol, shape, value, headers, ascii_json):
    if shape is None:
        return 200, headers, b""
    status = 200
    for name, member in shape.members.items():
        location = member.serialization.get("location")
        if name not in value or location is None:
            continue
        header = member.serialization.get("name", name)
        if location == "header":
            if member.type_name == "list":
                text = ", ".join(scalar_text(member.member, v, "rfc822") for v in value[name])
            elif member.type_name == "string" and member.serialization.get("jsonvalue"):
                text = base64.b64encode(value[name].encode()).decode()
            else:
                text = scalar_text(member, value[name], "rfc822")
            headers.append([header, text])
        elif location == "headers":
            headers.extend([header + k, v] for k, v in value[name].items())
    payload = shape.serialization.get("payload")
    if payload:
        member = shape.members[payload]
        data = value.get(payload)
        if data is None:
            body = b""
        elif member.type_name == "blob":
            body = data
        elif member.type_name == "string":
            body = data.encode("utf-8")
        elif protocol == "rest-xml":
            body = XmlRenderer(protocol).structure(member.serialization.get("name", payload), member, data).encode()
        else:
            body = json.dumps(json_value(member, data), ensure_ascii=ascii_json).encode("utf-8")
    elif protocol == "rest-xml":
        body = XmlRenderer(protocol).structure(shape.name, shape, value).encode("utf-8")
    else:
        body = json.dumps(json_value(shape, value), ensure_ascii=ascii_json).encode("utf-8")
    return status, headers, body
