"""Stand-in for the GUI-automation module: a fixed virtual screen."""

SCREEN = (1920, 1080)


def size():
    return SCREEN
