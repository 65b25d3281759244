#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: the krconfig developers
# MIT License (see LICENSE)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: backup
short_description: Save a device's configuration to a file on the managed host
description:
  - Reads the device and writes its backup, in the format of the command line's C(krconfig
    backup) (which C(krconfig restore) writes back), to a path on the managed host.
  - The backup holds every key and value but the secrets (their keys are listed as C(leftOut)).
  - The file is written whole or not at all, and only when its content changed (apart from the
    time it records); then the task reports C(changed).
  - In check mode the device is read and the task reports whether the file would change.
version_added: "0.1.0"
author: the krconfig developers
options:
  path:
    description: The backup file on the managed host; its folder must exist.
    type: path
    required: true
extends_documentation_fragment:
  - krconfig.devices.library
  - krconfig.devices.library.device
notes:
  - Supports check mode.
"""

EXAMPLES = r"""
- name: Back up every device the search found
  krconfig.devices.backup:
    target: "{{ item.mac }}"
    type: "{{ item.type }}"
    path: "/var/backups/krconfig/{{ item.mac | replace(':', '') }}.json"
  loop: "{{ found.devices }}"
"""

RETURN = r"""
path:
  description: The backup file.
  returned: always
  type: str
device:
  description: The device backed up (ip, mac, type, family, version).
  returned: always
  type: dict
left_out:
  description: The keys left out because they hold a secret.
  returned: always
  type: list
  elements: str
"""

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.krconfig.devices.plugins.module_utils.krdevice import (
    DEVICE_ARGS, LIBRARY_ARGS, argument_spec, device_facts, fail, find_device, krconfig,
    open_library)


def main():
    module = AnsibleModule(
        argument_spec=argument_spec(DEVICE_ARGS, LIBRARY_ARGS,
                                    dict(path=dict(type="path", required=True))),
        supports_check_mode=True,
    )
    path = module.params["path"]
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        module.fail_json(msg="the folder %s does not exist" % folder)
    if os.path.lexists(path) and not os.path.isfile(path):
        module.fail_json(msg="%s exists and is not a regular file" % path)
    kr = open_library(module)
    device = find_device(module, kr)
    try:
        backup = device.backup()
    except (krconfig.KrError, ValueError) as e:
        fail(module, e)
    result = dict(path=path, device=device_facts(device), left_out=list(backup.get("leftOut", [])))
    changed = not krconfig.backup_unchanged(backup, path)
    if changed and not module.check_mode:
        try:
            changed = krconfig.save_backup(backup, path, overwrite=True)
        except OSError as e:
            module.fail_json(msg="writing %s: %s" % (path, e), **result)
    module.exit_json(changed=changed, **result)


if __name__ == "__main__":
    main()
