# -*- coding: utf-8 -*-
# Copyright: the krconfig developers
# MIT License (see LICENSE)
"""The options every module of the collection shares, documented once."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # Where the library is and how it reaches the network: every module.
    DOCUMENTATION = r"""
options:
  card:
    description: The local IPv4 address whose network the devices are on (a card of the managed host); any when not given.
    type: str
  ini:
    description: The device-type table (config.ini) the library uses; the library's own choice when not given.
    type: path
  library:
    description: The library file to load; C($KRCONFIG_LIBRARY) or the installed library when not given.
    type: path
requirements:
  - the krconfig library (libkrconfig0) and its Python package (python3-krconfig) on the managed host
"""

    # One device, named as the command line names it: the modules that reach one device.
    DEVICE = r"""
options:
  target:
    description: The device's MAC (six groups of two hexadecimal digits, or twelve digits) or IPv4 address.
    type: str
    required: true
  type:
    description:
      - The device's type code. When not given, a search finds it (and the MAC or address not given).
      - A device that reports another type in the search fails the task unless O(force_type).
    type: int
  force_type:
    description: Use O(type) even when the device reports another.
    type: bool
    default: false
"""
