#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the krconfig developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: search
short_description: Find the devices on the managed host's network
description:
  - Broadcasts the device search from the managed host and lists the devices that answer.
  - A search does not leave the network it is sent on; run the module on one host per site.
  - Changes nothing, on the host or on a device.
version_added: "0.1.0"
author: the krconfig developers
options:
  wait:
    description: Seconds to wait for the answers.
    type: float
    default: 1.0
  ip:
    description: Ask only this IPv4 address instead of broadcasting.
    type: str
extends_documentation_fragment:
  - krconfig.devices.library
notes:
  - Supports check mode (it never changes anything).
"""

EXAMPLES = r"""
- name: Find the devices of this site
  krconfig.devices.search:
    wait: 2
  register: found

- name: List them
  ansible.builtin.debug:
    msg: "{{ item.ip }} {{ item.mac }} type {{ item.type }} ({{ item.family }}) {{ item.version }}"
  loop: "{{ found.devices }}"
"""

RETURN = r"""
devices:
  description: The devices that answered, one per MAC and address, in the order they answered.
  returned: always
  type: list
  elements: dict
  contains:
    ip:
      description: The address the device answers from.
      type: str
      sample: 192.168.1.20
    mac:
      description: The device's MAC.
      type: str
      sample: "02:4B:52:00:00:03"
    type:
      description: The device's type code.
      type: int
      sample: 48
    family:
      description: The family of the type.
      type: str
      sample: serial server
    version:
      description: The firmware version the device reports.
      type: str
      sample: V1.05
    clashes:
      description: Other MACs that answer from the same address.
      type: list
      elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krconfig.devices.plugins.module_utils.krdevice import (
    LIBRARY_ARGS, argument_spec, device_facts, fail, krconfig, open_library)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(LIBRARY_ARGS, dict(wait=dict(type="float", default=1.0),
                                                       ip=dict(type="str"))),
        supports_check_mode=True,
    )
    kr = open_library(module)
    try:
        found = kr.search(wait=module.params["wait"], ip=module.params["ip"])
    except (krconfig.KrError, ValueError) as e:
        fail(module, e)
    devices = []
    for device in found:
        facts = device_facts(device)
        facts["clashes"] = list(device.clashes)
        devices.append(facts)
    module.exit_json(changed=False, devices=devices)


if __name__ == "__main__":
    main()
