"""The main job: the dashboard server, on the first free port from 3000."""
import sys

import _zevra_sdk

try:
    _zevra_sdk.serve()
except _zevra_sdk.InternalFault:
    sys.exit(1)  # a start it refused: serve() has already written why
