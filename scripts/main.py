"""The main job: a harness run of the built-in mock agent, printed."""
import _zevra_sdk as z

if hasattr(z, "quick_run"):
    print(z.quick_run("fix the login bug"))
else:
    print("_zevra_sdk", "is installed; the SDK surface is not built yet")
