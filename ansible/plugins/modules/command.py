#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the krconfig developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: command
short_description: Restart a device or restore its defaults
description:
  - Sends C(RESETDEV) (restart) or C(RESETDEVDEFAULT) (restore the factory settings and restart)
    to a device.
  - Always reports C(changed); in check mode nothing is sent and the task is skipped.
version_added: "0.1.0"
author: the krconfig developers
options:
  command:
    description: The command.
    type: str
    required: true
    choices: [RESETDEV, RESETDEVDEFAULT]
extends_documentation_fragment:
  - krconfig.devices.library
  - krconfig.devices.library.device
notes:
  - In check mode the task is skipped.
"""

EXAMPLES = r"""
- name: Restart the device
  krconfig.devices.command:
    target: "02:4B:52:00:00:03"
    command: RESETDEV
"""

RETURN = r"""
device:
  description: The device the command was sent to (ip, mac, type, family, version).
  returned: when sent
  type: dict
answer:
  description: The text the device answered with, when it answers with one.
  returned: when sent
  type: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krconfig.devices.plugins.module_utils.krdevice import (
    DEVICE_ARGS, LIBRARY_ARGS, argument_spec, device_facts, fail, find_device, krconfig,
    open_library)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(DEVICE_ARGS, LIBRARY_ARGS, dict(
            command=dict(type="str", required=True, choices=["RESETDEV", "RESETDEVDEFAULT"]))),
        supports_check_mode=True,
    )
    if module.check_mode:
        module.exit_json(changed=False, skipped=True,
                         msg="check mode: %s not sent" % module.params["command"])
    kr = open_library(module)
    device = find_device(module, kr)
    try:
        answer = device.command(module.params["command"])
    except (krconfig.KrError, ValueError) as e:
        fail(module, e, device=device_facts(device))
    module.exit_json(changed=True, device=device_facts(device), answer=answer or "")


if __name__ == "__main__":
    main()
