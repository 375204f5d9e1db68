<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar">
<context>
    <name>PostView</name>
    <message>
        <source>the kept file is missing from %1</source>
        <translation>الملف المحفوظ غير موجود في %1</translation>
    </message>
    <message>
        <source>not fetched yet</source>
        <translation>لم يُجلب بعد</translation>
    </message>
    <message>
        <source>Date</source>
        <translation>التاريخ</translation>
    </message>
    <message>
        <source>Author</source>
        <translation>الكاتب</translation>
    </message>
    <message>
        <source>Address</source>
        <translation>الرابط</translation>
    </message>
    <message>
        <source>%1 Not kept: %2</source>
        <translation>%1 غير محفوظ: %2</translation>
    </message>
    <message>
        <source>%1 Kept in the media folder: %2</source>
        <translation>%1 محفوظ في مجلد الوسائط: %2</translation>
    </message>
    <message>
        <source>%1 more files are not shown</source>
        <translation>ملفات أخرى لم تُعرض: %1</translation>
    </message>
    <message>
        <source>Source</source>
        <translation>المصدر</translation>
    </message>
    <message>
        <source>Deleted at its source (seen %1)</source>
        <translation>حُذف من مصدره (شوهد ذلك %1)</translation>
    </message>
    <message>
        <source>Pinned</source>
        <translation>مثبّت</translation>
    </message>
    <message>
        <source>Pinned by the account</source>
        <translation>مثبّت من الحساب</translation>
    </message>
    <message>
        <source>Version %1 of %2</source>
        <translation>النسخة %1 من %2</translation>
    </message>
    <message>
        <source>(edited %1)</source>
        <translation>(عُدّلت %1)</translation>
    </message>
    <message>
        <source>↩ In reply to a post that is gone</source>
        <translation>↩ ردًا على منشور لم يعد موجودًا</translation>
    </message>
    <message>
        <source>↩ In reply to %1:</source>
        <translation>↩ ردًا على %1:</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>اللغة</translation>
    </message>
</context>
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
    <message>
        <source>Complete in %1</source>
        <translation>اكتمل في %1</translation>
    </message>
    <message>
        <source>Stopped at the page ceiling in %1</source>
        <translation>توقف عند حد الصفحات في %1</translation>
    </message>
    <message>
        <source>Stopped at a stored post in %1</source>
        <translation>توقف عند منشور محفوظ في %1</translation>
    </message>
    <message>
        <source>Cancelled after %1</source>
        <translation>أُلغي بعد %1</translation>
    </message>
    <message>
        <source>Failed after %1</source>
        <translation>فشل بعد %1</translation>
    </message>
    <message>
        <source>page %1, %2 items stored</source>
        <translation>الصفحة %1، المحفوظ: %2</translation>
    </message>
</context>
<context>
    <name>SearchGridModel</name>
    <message>
        <source>Date: %1
User: %2
Identifier: %3</source>
        <translation>التاريخ: %1
المستخدم: %2
المعرّف: %3</translation>
    </message>
    <message>
        <source>dorv_twitt</source>
        <translation>نص التغريدة</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>Twitts : </source>
        <translation>التغريدات: </translation>
    </message>
    <message>
        <source>Download Twitts</source>
        <translation>تحميل التغريدات</translation>
    </message>
    <message>
        <source>Search Twitts</source>
        <translation>البحث في التغريدات</translation>
    </message>
    <message>
        <source>User Name : </source>
        <translation>&amp;اسم المستخدم:</translation>
    </message>
    <message>
        <source>Get Twitts</source>
        <translation>&amp;جلب التغريدات</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>إ&amp;لغاء</translation>
    </message>
    <message>
        <source>Test Version 3.</source>
        <translation>الإصدار التجريبي 3.</translation>
    </message>
    <message>
        <source>Get Duplicat data</source>
        <translation>&amp;متابعة بعد المكرر</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>&amp;بحث</translation>
    </message>
    <message>
        <source>Ignore marks and letter forms</source>
        <translation>&amp;تجاهل التشكيل وأشكال الحروف</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>&amp;نسخ</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>نسخ ال&amp;رابط</translation>
    </message>
    <message>
        <source>Open link</source>
        <translation>&amp;فتح الرابط</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>اسم المستخدم</translation>
    </message>
    <message>
        <source>The account to archive: a name of the data folder, a Mastodon address (alice@mastodon.social) or a Bluesky handle. Enter starts the run.</source>
        <translation>الحساب المراد أرشفته: اسم من مجلد البيانات، أو عنوان في ماستودون (alice@mastodon.social)، أو اسم مستخدم في بلوسكاي. يبدأ التحميل بمفتاح Enter.</translation>
    </message>
    <message>
        <source>Downloads the user&apos;s timeline and stores the posts not stored yet</source>
        <translation>يحمّل الخط الزمني للمستخدم ويحفظ التغريدات التي لم تُحفظ بعد</translation>
    </message>
    <message>
        <source>Stops the run after the page in progress (Escape)</source>
        <translation>يوقف التحميل بعد الصفحة الجارية (Escape)</translation>
    </message>
    <message>
        <source>Checked, a run goes on past the posts stored already; unchecked, it stops at the first one</source>
        <translation>إن كان محددًا يتابع التحميل بعد التغريدات المحفوظة من قبل، وإلا توقف عند أول تغريدة محفوظة</translation>
    </message>
    <message>
        <source>Share of the timeline read</source>
        <translation>نسبة ما قُرئ من الخط الزمني</translation>
    </message>
    <message>
        <source>Texts read</source>
        <translation>النصوص المقروءة</translation>
    </message>
    <message>
        <source>One line for each post the run read</source>
        <translation>سطر لكل تغريدة قرأها التحميل</translation>
    </message>
    <message>
        <source>Activity log</source>
        <translation>سجل النشاط</translation>
    </message>
    <message>
        <source>What the tool did, each line with its time</source>
        <translation>ما قامت به الأداة، وكل سطر مع وقته</translation>
    </message>
    <message>
        <source>Search text</source>
        <translation>نص البحث</translation>
    </message>
    <message>
        <source>Enter lists the stored posts that contain it; an empty search lists them all</source>
        <translation>يعرض مفتاح Enter التغريدات المحفوظة التي تحتويه، ويعرضها كلها إن كان البحث فارغًا</translation>
    </message>
    <message>
        <source>Lists the stored posts that contain the search text</source>
        <translation>يعرض التغريدات المحفوظة التي تحتوي نص البحث</translation>
    </message>
    <message>
        <source>Finds a text however its marks, letter forms, digits and case are written</source>
        <translation>يجد النص أيًّا كانت طريقة كتابة تشكيله وأشكال حروفه وأرقامه وحالة أحرفه</translation>
    </message>
    <message>
        <source>Found posts</source>
        <translation>نتائج البحث</translation>
    </message>
    <message>
        <source>One row for each stored post that contains the search text; the arrows move through them and the post shows below</source>
        <translation>صف لكل تغريدة محفوظة تحتوي نص البحث؛ تنقّل بينها بالأسهم فتظهر التغريدة كاملة أسفل الجدول</translation>
    </message>
    <message>
        <source>Post</source>
        <translation>التغريدة</translation>
    </message>
    <message>
        <source>The found post whole; Tab moves through its links</source>
        <translation>التغريدة كاملة؛ ينتقل مفتاح Tab بين روابطها</translation>
    </message>
    <message>
        <source>Check stored posts again</source>
        <translation>تحقّق من المنشورات المحفوظة مجددًا</translation>
    </message>
    <message>
        <source>Deleted at source only</source>
        <translation>المحذوفة من مصدرها فقط</translation>
    </message>
    <message>
        <source>Asks Mastodon or Bluesky again about the stored posts of the account typed (of every such account when none is typed): marks those deleted there and the pinned ones, stores later versions, keeps the posts replies answer</source>
        <translation>يسأل ماستودون أو بلوسكاي مجددًا عن المنشورات المحفوظة للحساب المكتوب (ولكل حساب كهذا إن لم يُكتب حساب): يعلّم ما حُذف هناك وما ثُبّت، ويحفظ النسخ اللاحقة، ويحتفظ بالمنشورات التي تردّ عليها الردود</translation>
    </message>
    <message>
        <source>Lists only the posts a check of the stored posts found deleted at their source</source>
        <translation>يعرض فقط المنشورات التي وجد التحقق من المنشورات المحفوظة أنها حُذفت من مصدرها</translation>
    </message>
</context>
</TS>
