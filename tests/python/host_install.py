"""`cmake --install` of the build under test, as the packaging tests of the
Linux and the Windows builds run it."""

import os
import subprocess


def cmake_install(prefix, component=None, env=None):
    """Runs `cmake --install` of this build into prefix (into its configured
    prefix when prefix is None) and gives its output."""
    command = [os.environ["VELMORA_CMAKE"], "--install", os.environ["VELMORA_BUILD_DIR"]]
    if prefix is not None:
        command += ["--prefix", prefix]
    if os.environ.get("VELMORA_BUILD_CONFIG"):
        command += ["--config", os.environ["VELMORA_BUILD_CONFIG"]]
    if component:
        command += ["--component", component]
    return subprocess.run(command, check=True, capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, **(env or {}))).stdout
