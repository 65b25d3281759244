#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the krconfig developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: config
short_description: Set configuration values of a device
description:
  - Reads the device, checks every value given with the library's check (a value the device
    would not store as given fails the task and nothing is written), and writes only the values
    that differ from the device's after the device's password check. Then reads the device back;
    a value that reads back otherwise fails the task.
  - When every value is already the device's, nothing is written and the device does not
    restart (C(changed=false)).
  - In check mode the device is read and the values checked, and the task reports what would
    change; nothing is written.
  - With C(--diff) the task shows the changed keys before and after; values of keys that hold
    a secret show as C(********).
version_added: "0.1.0"
author: the krconfig developers
options:
  values:
    description: The keys to set and their values (text or whole numbers), as the device names them.
    type: dict
    required: true
  password:
    description:
      - The device's configuration password, checked by the device before anything is written.
      - A device of a type that keeps none is written with the empty one, whatever is given.
    type: str
extends_documentation_fragment:
  - krconfig.devices.library
  - krconfig.devices.library.device
notes:
  - Supports check mode and diff mode.
  - Values of keys that hold a secret (the library's rule) never appear in the output.
"""

EXAMPLES = r"""
- name: Name the line's serial server and set its first port's speed
  krconfig.devices.config:
    target: "02:4B:52:00:00:03"
    values:
      NAME: line-1
      C1_BAUD: 9600
    password: "{{ vault_device_password }}"
"""

RETURN = r"""
device:
  description: The device written (ip, mac, type, family, version).
  returned: always
  type: dict
changed_keys:
  description: The keys that differed from the device's and were written (in check mode, would be).
  returned: always
  type: list
  elements: str
unchanged_keys:
  description: The keys whose value the device already had.
  returned: always
  type: list
  elements: str
result_code:
  description: The library's result code of a failure.
  returned: failure
  type: int
  sample: 102
result_name:
  description: The library's name of that result.
  returned: failure
  type: str
  sample: password mismatch
invalid:
  description: The values the library's check refused (key, value, result_code, result_name).
  returned: failure, when values were refused
  type: list
  elements: dict
mismatches:
  description: The values that read back otherwise than written (key, old, wanted, read).
  returned: failure, when values read back otherwise
  type: list
  elements: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krconfig.devices.plugins.module_utils.krdevice import (
    DEVICE_ARGS, LIBRARY_ARGS, argument_spec, device_facts, fail, find_device, krconfig,
    open_library)


def texts(module, values):
    out = {}
    for key, value in values.items():
        if isinstance(value, bool) or not isinstance(value, (str, int)):
            module.fail_json(msg="the value of %s is text or a whole number, not %s"
                             % (key, type(value).__name__))
        out[str(key)] = value if isinstance(value, str) else str(value)
    return out


def diff_text(changes, side):
    lines = []
    for change in changes.values():
        value = getattr(change, side)
        lines.append("%s: %s\n" % (change.key, krconfig.SECRET_MASK if change.secret else value))
    return "".join(lines)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(DEVICE_ARGS, LIBRARY_ARGS, dict(
            values=dict(type="dict", required=True),
            password=dict(type="str", no_log=True))),
        supports_check_mode=True,
    )
    kr = open_library(module)
    wanted = texts(module, module.params["values"])
    # Secret values given to set are never shown, in any output of the task.
    for key, value in wanted.items():
        if value and kr.is_secret(key):
            module.no_log_values.add(value)
    device = find_device(module, kr)
    result = dict(changed=False, device=device_facts(device), changed_keys=[],
                  unchanged_keys=[])
    try:
        changes = device.plan(wanted)
    except (krconfig.KrError, ValueError) as e:
        fail(module, e, **result)
    result["changed_keys"] = list(changes)
    result["unchanged_keys"] = [key for key in wanted if key not in changes]
    result["changed"] = bool(changes)
    if module._diff and changes:
        name = "%s %s" % (device.mac or device.ip, device.family)
        result["diff"] = dict(before=diff_text(changes, "old"), after=diff_text(changes, "new"),
                              before_header=name, after_header=name)
    if module.check_mode or not changes:
        module.exit_json(**result)
    # A type that keeps no password is written with the empty one (the library's rule); a device
    # that keeps one refuses a missing one (password mismatch), and nothing is written.
    password = module.params["password"]
    try:
        written = device.write(wanted, password=password or "")
    except (krconfig.KrError, ValueError) as e:
        fail(module, e, **result)
    result["changed_keys"] = list(written.changes)
    result["unchanged_keys"] = list(written.unchanged)
    result["changed"] = written.changed
    result["device"] = device_facts(device)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
