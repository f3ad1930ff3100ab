"""Imports every piece of our layer, so that each registers its operations and hooks."""

from . import role_holds  # noqa: F401
from . import savings  # noqa: F401
from . import managed_policies  # noqa: F401
from . import instance_requirements  # noqa: F401
from . import spot_prices  # noqa: F401
from . import pricing  # noqa: F401
from . import account  # noqa: F401
from . import capacity_blocks  # noqa: F401
from . import spot_requests  # noqa: F401
from . import subnets  # noqa: F401
