<?xml version="1.0" encoding="UTF-8"?>

<Preset name="Lead" pack="User" preset_name="Lead" tags="warm, wide"
        comments="A &amp; B &lt;test&gt;" group="Bass" product_name="Golden"
        product_version="8.28" state="0a ff 00"/>
