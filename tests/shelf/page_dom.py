# Reads the DOM that headless Chromium dumped of a page of shelf (the file
# named first) and prints what the page tests check, as one JSON document:
#   rows        per library row of table#libraries: its name (the row's
#               header text) and each data-column cell's <data value>
#   tags        every element name met; attributes: every attribute name
#   links       every src, href, action, srcset or url() that is not a
#               reference to the page itself (#id)
#   scripts     each script element's attributes
#   csp         the Content-Security-Policy meta's content
#   text        the page's text, scripts and styles left out
#   data        the JSON block, parsed
#   values      per element id, the <data value>s within it, in order
import html.parser
import json
import re
import sys


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.rows, self.tags, self.attributes, self.links = [], set(), set(), []
        self.scripts, self.csp, self.text, self.data = [], None, [], None
        self.stack, self.row, self.cell, self.header = [], None, None, None
        self.in_libraries = False
        self.ids, self.values = [], {}

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.stack.append(tag)
        self.ids.append(a.get("id"))
        self.tags.add(tag)
        if tag == "data":
            for i in self.ids:
                if i:
                    self.values.setdefault(i, []).append(a.get("value"))
        for name, value in attrs:
            self.attributes.add(name)
            if name in ("src", "href", "action", "srcset", "xlink:href", "poster", "data"):
                self.links.append(value)
            for url in re.findall(r"url\(([^)]*)\)", value or ""):
                if not url.startswith("#"):
                    self.links.append(url)
        if tag == "meta" and (a.get("http-equiv") or "").lower() == "content-security-policy":
            self.csp = a.get("content")
        if tag == "script":
            self.scripts.append(a)
        if tag == "table" and a.get("id") == "libraries":
            self.in_libraries = True
        if self.in_libraries and tag == "tbody":
            self.row = None
        if self.in_libraries and tag == "tr" and "tbody" in self.stack:
            self.row = {"name": "", "columns": {}}
            self.rows.append(self.row)
        if self.row is not None and tag == "th":
            self.header = []
        if self.row is not None and tag == "td":
            self.cell = a.get("data-column")
        if self.row is not None and tag == "data" and self.cell:
            self.row["columns"][self.cell] = a.get("value")

    def handle_endtag(self, tag):
        while self.stack:
            self.ids.pop()
            if self.stack.pop() == tag:
                break
        if tag == "th" and self.header is not None:
            self.row["name"] = "".join(self.header)
            self.header = None
        if tag == "td":
            self.cell = None
        if tag == "tbody" and self.in_libraries:
            self.row = None
        if tag == "table":
            self.in_libraries = False

    def handle_data(self, data):
        if self.header is not None:
            self.header.append(data)
        if self.stack and self.stack[-1] == "script":
            self.data = json.loads(data)
        elif not self.stack or self.stack[-1] != "style":
            self.text.append(data)


page = Page()
page.feed(open(sys.argv[1], encoding="utf-8").read())
print(json.dumps({
    "rows": page.rows,
    "tags": sorted(page.tags),
    "attributes": sorted(page.attributes),
    "links": page.links,
    "scripts": page.scripts,
    "csp": page.csp,
    "text": " ".join(page.text),
    "data": page.data,
    "values": page.values,
}))
