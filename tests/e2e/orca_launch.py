#!/usr/bin/env python3
"""Debian's Orca for the screen-reader rig (tests/e2e/orca_job.py): started
as /usr/bin/orca starts it, but with no speech server (its speech is only
written to its debug log, "SPEECH OUTPUT: ..."; a speech dispatcher without
a sound device can stall it) and with every line of its debug log written
out at once, so that the rig reads each step's speech as it comes.

With --speech-only the file gets Orca's speech lines alone and Orca keeps
no debug log, as for a user (its full log, written out line by line, costs
it time at every event).

    python3 orca_launch.py --debug-file LOG [--speech-only] -u PREFS_DIR
"""

import logging
import runpy
import sys

sys.dont_write_bytecode = True
sys.path.insert(1, "/usr/lib/python3/dist-packages")

from orca import debug, speech  # noqa: E402

# No speech server: what would be spoken is logged all the same.
speech._initSpeechServer = lambda *args, **kwargs: None

args = sys.argv[1:]
if "--speech-only" in args:
    args.remove("--speech-only")
    at = args.index("--debug-file")
    path = args[at + 1]
    del args[at:at + 2]
    # Orca's speech log (speech.log) takes each line as it is spoken.
    handler = logging.FileHandler(path, mode="w")
    handler.setFormatter(logging.Formatter("%(message)s"))
    logging.getLogger("speech").addHandler(handler)
else:
    _println = debug.println

    def println(*args, **kwargs):
        _println(*args, **kwargs)
        if debug.debugFile:
            debug.debugFile.flush()

    debug.println = println

sys.argv = ["/usr/bin/orca", *args]
runpy.run_path("/usr/bin/orca", run_name="__main__")
