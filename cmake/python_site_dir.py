"""python_site_dir.py PREFIX - the site directory under PREFIX that this Python searches,
relative to PREFIX; nothing when it searches none there.

Of several (Debian's python3 searches local/lib/python3.X/dist-packages, lib/python3/
dist-packages and lib/python3.X/dist-packages under /usr), the nearest to PREFIX, the first of
those as near: the place that this Python's own packages of that prefix take.
"""

import os
import site
import sys

prefix = os.path.realpath(sys.argv[1])
found = []
for directory in site.getsitepackages():
    relative = os.path.relpath(os.path.realpath(directory), prefix)
    if relative != os.curdir and relative.split(os.sep)[0] != os.pardir:
        found.append(relative)
if found:
    print(min(found, key=lambda relative: relative.count(os.sep)).replace(os.sep, "/"))
