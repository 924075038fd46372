"""What the programs say, byte for byte, and which greeting a run record earns."""

TITLE = "Whirligo KABLOOEY"
RETIRE_CAPTION = "Whirligo 3.1E"
NOTICE_CAPTION = "お知らせ"

FIRST_RUN = ("このプログラムは Pentium II 以上で実行することを奨励しています。それ未満のコンピュータでは……\n\n"
             "おそろしすぎて、これ以上は私の口から言えません。")
EARLIER_EDITION = "前作の Whirligo ～Spinflux～、\n前々作の Whirligo を知っていると、\nよりいっそう楽しめます。"
SUFFIX = {
    0: "回目の実行です。\nあんたも好きねぇ。",
    1: "回目の実行です。\n\n前回、正常な方法で終了しなかったようですね。\n私にはわかります。うんうん。\n\n今度こそ、正常な方法で終了してくださいね。",
    2: "回目の実行です。\n\n前回は、リタイアしてしまったようですね。\nつらかったんでしょう。うんうん。\n\n今度こそ、正常な方法で終了してくださいね。",
}
SUFFIX_TAMPERED = "回目の実行です。\nデータ改造を試みるなんて、あんたも好きねぇ。"
CONGRATULATION = "おめでとう！  QUILLFEN スタッフ一同"
SEQUELS = ("次回作、\n\n・Whirligo International (16個のﾃﾞｽｸﾄｯﾌﾟ)\n"
           "・Whirligo Director's cut Dual Shock Ver.(32個、ｷｰﾎﾞｰﾄﾞﾊﾞｲﾌﾞﾚｰｼｮﾝ機能付き)\n"
           "・The King of Whirligo (窓65536個)\n\nをお楽しみ。")
RETRACTION = "うそです。"
RETIRE = "リタイアしますか？"
TRAY_TIP = "リタイア！"

# Error reports for a damaged record: the error's text and ".".
GET_FAILED = "'{}' の取得に失敗しました."
BAD_TYPE = "'{}' のﾃﾞｰﾀ型が不正です."


def wrap32(n):
    """Two's-complement wrap-around of a signed 32-bit number."""
    return (n + 0x80000000) % 0x100000000 - 0x80000000


def run_number(majin):
    return 1 if majin is None else wrap32(majin + 1)


def greeting_boxes(majin, ringo, earlier_edition=False):
    """The boxes (text, caption, icon) a start shows before the splash, for a record of two REG_DWORDs
    (majin None: no record)."""
    n = run_number(majin)
    if n == 1:
        boxes = [(FIRST_RUN, TITLE, "warning")]
        if not earlier_edition:
            boxes.append((EARLIER_EDITION, NOTICE_CAPTION, "information"))
        return boxes
    return [(f"{n}{SUFFIX.get(ringo if majin is not None else 0, SUFFIX_TAMPERED)}", TITLE, "warning")]


def tenth_run(majin, ringo):
    n = run_number(majin)
    p = 0 if majin is None else ringo
    return n != 1 and int(n / 10) * 10 == n and p == 0


def finale_boxes(run):
    """The boxes after the last window is hidden, in order: the congratulation, and on every run whose
    number ends in 5 the sequels' announcement and its retraction."""
    boxes = [(CONGRATULATION, TITLE, "information")]
    if run % 10 == 5 or run % 10 == -5:
        boxes += [(SEQUELS, TITLE, "information"), (RETRACTION, TITLE, "none")]
    return boxes
