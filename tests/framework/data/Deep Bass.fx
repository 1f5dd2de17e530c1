<?xml version="1.0" encoding="UTF-8"?>

<Preset name="Deep Bass" pack="Factory" id="12" owned="1" product_name="Golden"
        product_version="8.28" state="0a ff 00" preset_name="Deep Bass">
  <asset id="12" owned="1" download_link="https://store.invalid/presets/Deep%20Bass.fx"/>
</Preset>
