"""The main job: the dashboard server, on the first free port from 3000."""
import _zevra_sdk

_zevra_sdk.serve()
