<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar">
<context>
    <name>QGuiApplication</name>
    <message>
        <source>QT_LAYOUT_DIRECTION</source>
        <translation>RTL</translation>
    </message>
</context>
<context>
    <name>RunProgress</name>
    <message>
        <source>%1 s</source>
        <translation>%1 ث</translation>
    </message>
    <message>
        <source>%1 min %2 s</source>
        <translation>%1 د %2 ث</translation>
    </message>
    <message>
        <source>%1 h %2 min</source>
        <translation>%1 س %2 د</translation>
    </message>
    <message>
        <source>page %1, %2 items stored, %3 elapsed</source>
        <translation>الصفحة %1، المحفوظ: %2، المنقضي: %3</translation>
    </message>
    <message>
        <source>, %1% of %2 posts</source>
        <translation>، قُرئ %1% من %2</translation>
    </message>
    <message>
        <source>%1 posts already fetched, going on from page %2: </source>
        <translation>جُلب %1 من قبل، والمتابعة من الصفحة %2: </translation>
    </message>
    <message>
        <source>, about %1 left</source>
        <translation>، يتبقى نحو %1</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Twitts : </source>
        <translation>التغريدات: </translation>
    </message>
</context>
</TS>
