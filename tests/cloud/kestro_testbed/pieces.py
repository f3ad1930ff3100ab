"""Imports every piece of our layer, so that each registers its operations and hooks."""

from . import role_holds  # noqa: F401
from . import savings  # noqa: F401
from . import managed_policies  # noqa: F401
