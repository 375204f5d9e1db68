#!/usr/bin/env python3
"""Writes sample/sample_ar.jsonl: about 500 made-up posts in Arabic and English for the sample account.

The texts are the project's own. They hold what a timeline page has to carry safely: apostrophes,
'&', '<', emoji, line breaks, and Arabic words that recur so that a search finds them.
Run from timeline-service/: python3 tools/make_sample_ar.py
"""
import datetime
import json
import random

rng = random.Random(47601)

greetings = ["مرحبا", "السلام عليكم", "صباح الخير", "مساء الخير", "أهلا وسهلا"]
arabic = [
    "مرحبا بكم في أرشيف التغريدات",
    "السلام عليكم ورحمة الله",
    "الجو اليوم جميل في المدينة",
    "قرأت كتابا رائعا عن تاريخ الأندلس",
    "القهوة العربية مع التمر أفضل بداية لليوم",
    "شكرا لكل من شارك في اللقاء",
    "السلام للجميع، وإلى اللقاء غدا",
    "مرحبا يا أصدقاء، كيف حالكم؟",
    "تعلم البرمجة خطوة بخطوة",
    "السوق مزدحم قبل العيد",
    "أحب صوت المطر على النافذة",
    "رمضان كريم وكل عام وأنتم بخير",
]
english = [
    "Don't forget the meeting at 5",
    "It's a lovely day & the coffee's great",
    "Reading about x < y and why it matters",
    "New post on the blog: \"Archiving your own timeline\"",
    "Tea & dates, the best pair",
    "Can't believe it's already Friday",
    "We're testing the search: 3 < 5 && 5 > 3",
    "Rock 'n' roll & a bit of oud",
    "Who's up for a walk by the sea?",
    "Learning a new word every day",
]
emoji = ["🌙", "☕", "📚", "🌧️", "😊", "🎉", "🕌", "🌴", "❤️", "👍🏽"]
tags = ["#مرحبا", "#السلام", "#archive", "#قراءة", "#coffee", ""]


def text_for(i):
    kind = i % 5
    if kind == 0:
        t = f"{rng.choice(greetings)} {rng.choice(emoji)} {rng.choice(arabic)}"
    elif kind == 1:
        t = f"{rng.choice(english)} {rng.choice(emoji)}"
    elif kind == 2:
        t = f"{rng.choice(arabic)} - {rng.choice(english)}"
    elif kind == 3:
        t = f"{rng.choice(greetings)}!\n{rng.choice(arabic)}\n{rng.choice(english)}"
    else:
        t = f"{rng.choice(english)} \u2014 {rng.choice(arabic)} {rng.choice(emoji)}"
    tag = rng.choice(tags)
    if tag:
        t += " " + tag
    return t


def main():
    start = datetime.datetime(2023, 1, 3, 8, 0, 0, tzinfo=datetime.timezone.utc)
    when = start
    with open("sample/sample_ar.jsonl", "w", encoding="utf-8", newline="\n") as out:
        for i in range(500):
            when += datetime.timedelta(minutes=rng.randint(17, 2000), seconds=rng.randint(0, 59))
            post = {
                "id": str(1610000000000000000 + i * 7919),
                "time": when.strftime("%Y-%m-%dT%H:%M:%SZ"),
                "text": text_for(i),
            }
            out.write(json.dumps(post, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
