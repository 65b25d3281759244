#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the krconfig developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: firmware
short_description: Update a device's firmware
description:
  - Finds the device by a search, and unless it already runs O(version), updates its firmware
    over UDP from an image file on the managed host, as C(krconfig firmware) does (update mode,
    ready, the frames, the end frame), then searches for it until it answers again with its
    new version.
  - A device already on O(version) is left alone (C(changed=false)).
  - In check mode the device is found and the task reports whether it would be updated; nothing
    is sent.
version_added: "0.1.0"
author: the krconfig developers
options:
  image:
    description: The firmware image, a regular file on the managed host (not empty, at most 4 GiB - 1 bytes).
    type: path
    required: true
  version:
    description:
      - The version the device runs after the update (as the search lists it, such as V1.07).
      - A device already on it is skipped; a device that comes back on another version fails the task.
    type: str
  form:
    description: The frame form, when the device takes the other one than its family's.
    type: str
    choices: [frame, length]
  port:
    description: The device's update port.
    type: int
    default: 9200
  return_wait:
    description: Seconds to wait for the device to answer again after the update.
    type: float
    default: 60
extends_documentation_fragment:
  - krconfig.devices.library
  - krconfig.devices.library.device
notes:
  - Supports check mode.
  - Run updates of one managed host one after another (the library has one update socket per process).
"""

EXAMPLES = r"""
- name: Bring the gateways to V1.07
  krconfig.devices.firmware:
    target: "{{ item }}"
    image: /srv/firmware/gateway-v107.bin
    version: V1.07
  loop: "{{ gateways }}"
"""

RETURN = r"""
device:
  description: The device (ip, mac, type, family, version after).
  returned: always
  type: dict
before:
  description: The version before the update.
  returned: always
  type: str
after:
  description: The version after the update (the one before when nothing was sent).
  returned: always
  type: str
frames:
  description: The frames sent, the end frame among them.
  returned: when updated
  type: int
step:
  description: Where a failed update stopped (mode, ready, frame, end, search).
  returned: failure
  type: str
frame:
  description: The frame that failed (from 1).
  returned: failure
  type: int
offset:
  description: Its offset in the image.
  returned: failure
  type: int
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krconfig.devices.plugins.module_utils.krdevice import (
    DEVICE_ARGS, LIBRARY_ARGS, argument_spec, device_facts, fail, krconfig, open_library)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(DEVICE_ARGS, LIBRARY_ARGS, dict(
            image=dict(type="path", required=True),
            version=dict(type="str"),
            form=dict(type="str", choices=["frame", "length"]),
            port=dict(type="int", default=9200),
            return_wait=dict(type="float", default=60.0))),
        supports_check_mode=True,
    )
    params = module.params
    image = params["image"]
    if not os.path.isfile(image):
        module.fail_json(msg="the image %s is not a regular file" % image)
    if os.path.getsize(image) == 0:
        module.fail_json(msg="the image %s is empty" % image)
    kr = open_library(module)
    # The update needs the MAC, the address, the type and the version: always from a search.
    try:
        device = kr.device(params["target"])
        if params["type"] is not None and device.type != params["type"]:
            if not params["force_type"]:
                module.fail_json(msg="%s reports type %d (%s), not %d"
                                 % (device.name, device.type, device.family, params["type"]))
            device.type = params["type"]
            device.family = kr.family(params["type"])
    except (krconfig.KrError, ValueError) as e:
        fail(module, e)
    before = device.version
    result = dict(device=device_facts(device), before=before, after=before)
    wanted = params["version"]
    if wanted is not None and before == wanted:
        module.exit_json(changed=False, msg="%s runs %s already" % (device.name, wanted), **result)
    if module.check_mode:
        module.exit_json(changed=True, msg="check mode: %s not updated" % device.name, **result)
    try:
        done = krconfig.update_firmware(device, image, form=params["form"], port=params["port"],
                                        return_wait=params["return_wait"])
    except krconfig.FirmwareFailed as e:
        fail(module, e, step=e.step, frame=e.frame, offset=e.offset, **result)
    except (krconfig.KrError, ValueError) as e:
        fail(module, e, **result)
    result.update(device=device_facts(device), after=done.after, frames=done.frames)
    if wanted is not None and done.after != wanted:
        module.fail_json(msg="%s came back on %s, not %s" % (device.name, done.after, wanted),
                         changed=True, **result)
    module.exit_json(changed=True, **result)


if __name__ == "__main__":
    main()
