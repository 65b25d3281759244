# The Ansible collection krconfig.devices (ansible/): installed where ansible-core looks for
# collections under the prefix (share/ansible/collections, which is on its default path under
# /usr), so that `krconfig.devices.*` modules are found without configuration. Component
# "ansible".
install(DIRECTORY ${CMAKE_SOURCE_DIR}/ansible/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ansible/collections/ansible_collections/krconfig/devices
  COMPONENT ansible PATTERN "__pycache__" EXCLUDE PATTERN "*.tar.gz" EXCLUDE)
