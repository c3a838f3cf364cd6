"""`cmake --install` of the build under test into a host folder, as the
packaging tests of the Linux and the Windows builds run it."""

import os
import subprocess


def cmake_install(prefix, component=None):
    command = [os.environ["VELMORA_CMAKE"], "--install", os.environ["VELMORA_BUILD_DIR"], "--prefix", prefix]
    if os.environ.get("VELMORA_BUILD_CONFIG"):
        command += ["--config", os.environ["VELMORA_BUILD_CONFIG"]]
    if component:
        command += ["--component", component]
    subprocess.run(command, check=True, capture_output=True, text=True, timeout=120)
