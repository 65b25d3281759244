# -*- coding: utf-8 -*-
# Copyright: the krconfig developers
# MIT License (see LICENSE)
"""What the collection's modules share: the library's options, loading the Python package,
naming one device, and turning the package's exceptions into module failures."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import traceback

from ansible.module_utils.basic import missing_required_lib

try:
    import krconfig

    HAS_KRCONFIG = True
    KRCONFIG_IMPORT_ERROR = None
except ImportError:
    krconfig = None
    HAS_KRCONFIG = False
    KRCONFIG_IMPORT_ERROR = traceback.format_exc()

# The options every module takes: where the library and its device-type table are, and which
# local address the sockets bind to.
LIBRARY_ARGS = dict(
    card=dict(type="str"),
    ini=dict(type="path"),
    library=dict(type="path"),
)

# The options of a module that names one device.
DEVICE_ARGS = dict(
    target=dict(type="str", required=True),
    type=dict(type="int"),
    force_type=dict(type="bool", default=False),
)


def argument_spec(*parts):
    spec = {}
    for part in parts:
        spec.update(part)
    return spec


def open_library(module):
    """The library, with the module's card and table; fails the module when the package or
    the library cannot be loaded."""
    if not HAS_KRCONFIG:
        module.fail_json(msg=missing_required_lib("krconfig (the Python package of the krconfig "
                                                  "library)"),
                         exception=KRCONFIG_IMPORT_ERROR)
    try:
        return krconfig.Library(ini=module.params.get("ini"), card=module.params.get("card"),
                                library=module.params.get("library"))
    except (OSError, ValueError) as e:
        module.fail_json(msg="the krconfig library: %s" % e)


def fail(module, error, **result):
    """Fails the module with a failure of the package: its message and, for the library's
    failures, the result code and name."""
    if isinstance(error, krconfig.KrError):
        result.update(result_code=error.code, result_name=error.name)
        if isinstance(error, krconfig.InvalidValue):
            result["invalid"] = [dict(key=p.key, value=p.value, result_code=p.code,
                                      result_name=p.name) for p in error.problems]
        if isinstance(error, krconfig.WriteFailed) and error.mismatches:
            result["mismatches"] = [dict(key=m.key, old=m.old, wanted=m.wanted, read=m.read)
                                    for m in error.mismatches]
    module.fail_json(msg=str(error), **result)


def find_device(module, kr):
    """The device the module's target and type name (a search finds the type when not given)."""
    params = module.params
    try:
        return kr.device(params["target"], params.get("type"),
                         force_type=params.get("force_type", False))
    except (krconfig.KrError, ValueError) as e:
        fail(module, e)


def device_facts(device):
    return dict(ip=device.ip, mac=device.mac, type=device.type, family=device.family,
                version=device.version)
