import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { installerLanguages } from "../../src/pages/build/installer-languages";
import {
  addAssociation,
  FileAssociationEditor,
  type FileAssociation,
} from "../../src/pages/build/file-association-editor";
import {
  filterChoices,
  LanguageSelector,
  selectorChoices,
  tagsOf,
  toggleValue,
} from "../../src/pages/build/language-selector";

afterEach(cleanup);

describe("installer languages", () => {
  it("offers 40 distinct languages, Simplified Chinese and English first, Vietnamese last", () => {
    expect(installerLanguages).toHaveLength(40);
    expect(new Set(installerLanguages.map((l) => l.id)).size).toBe(40);
    expect(installerLanguages.slice(0, 3).map((l) => l.id)).toEqual(["SimpChinese", "English", "TradChinese"]);
    expect(installerLanguages[28]).toEqual({ id: "PortugueseBR", label: "巴西葡萄牙语" });
    expect(installerLanguages[39]).toEqual({ id: "Vietnamese", label: "越南语" });
  });
});

describe("LanguageSelector rules", () => {
  const langs = selectorChoices();
  it.each([
    ["", 40],
    ["chin", 2],
    ["CHIN", 2],
    ["葡萄牙", 2],
    ["english", 1],
    ["zz", 0],
  ])("search %j matches %d languages by id or label", (search, count) => {
    expect(filterChoices(langs, search)).toHaveLength(count);
  });

  it("appends a newly ticked id, removes a ticked one, and shows tags in the order of the choices", () => {
    let value = toggleValue([], "English");
    value = toggleValue(value, "SimpChinese");
    expect(value).toEqual(["English", "SimpChinese"]);
    expect(tagsOf(langs, value).map((t) => t.label)).toEqual(["简体中文", "英语"]);
    expect(toggleValue(["A", "B", "C"], "B")).toEqual(["A", "C"]);
    expect(tagsOf(langs, ["Klingon", "Thai"]).map((t) => t.id)).toEqual(["Thai"]);
  });

  it("list mode uses each string as its id and label", () => {
    expect(selectorChoices(["a/b.dll", "c"])).toEqual([
      { id: "a/b.dll", label: "a/b.dll" },
      { id: "c", label: "c" },
    ]);
  });
});

function Selector({ start, items }: { start: string[]; items?: string[] }) {
  const [value, setValue] = useState(start);
  return (
    <>
      <LanguageSelector value={value} onChange={setValue} items={items} />
      <output data-testid="value">{value.join(",")}</output>
      <button type="button">outside</button>
    </>
  );
}

describe("LanguageSelector", () => {
  const trigger = () => document.querySelector(".language-selector-trigger") as HTMLElement;
  const tags = () => [...document.querySelectorAll(".language-tag")].map((t) => t.firstChild?.textContent);

  it("opens from the trigger only; Escape and outside clicks leave it open; search text is kept", () => {
    render(<Selector start={[]} />);
    expect(screen.getByText("选择安装语言...")).toBeTruthy();
    fireEvent.keyDown(trigger(), { key: "Enter" });
    const search = screen.getByPlaceholderText("搜索语言...");
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: "英" } });
    expect(document.querySelectorAll(".language-item")).toHaveLength(1);
    fireEvent.keyDown(search, { key: "Escape" });
    fireEvent.mouseDown(screen.getByText("outside"));
    fireEvent.click(screen.getByText("outside"));
    expect(document.querySelector(".language-dropdown")).not.toBeNull();
    fireEvent.click(trigger());
    expect(document.querySelector(".language-dropdown")).toBeNull();
    expect(document.querySelector(".language-selector-arrow")?.textContent).toBe("▼");
    fireEvent.keyDown(trigger(), { key: " " });
    expect((screen.getByPlaceholderText("搜索语言...") as HTMLInputElement).value).toBe("英");
    fireEvent.change(screen.getByPlaceholderText("搜索语言..."), { target: { value: "zz" } });
    expect(screen.getByText("无匹配结果")).toBeTruthy();
  });

  it("ticks in click order, tags in table order, and × removes without toggling the list", () => {
    render(<Selector start={[]} />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByText("English").closest("label")!.querySelector("input")!);
    fireEvent.click(screen.getByText("SimpChinese").closest("label")!.querySelector("input")!);
    expect(screen.getByTestId("value").textContent).toBe("English,SimpChinese");
    expect(tags()).toEqual(["简体中文", "英语"]);
    fireEvent.click(screen.getByRole("button", { name: "移除 简体中文" }));
    expect(screen.getByTestId("value").textContent).toBe("English");
    expect(document.querySelector(".language-dropdown")).not.toBeNull();
  });

  it("list mode shows its own placeholders and monospaced rows", () => {
    render(<Selector start={["gone.dll"]} items={["a.dll", "b/c.txt"]} />);
    expect(screen.getByText("选择文件...")).toBeTruthy();
    fireEvent.click(trigger());
    expect(screen.getByPlaceholderText("搜索文件...")).toBeTruthy();
    expect([...document.querySelectorAll(".language-item-label--mono")].map((e) => e.textContent)).toEqual([
      "a.dll",
      "b/c.txt",
    ]);
    fireEvent.click(screen.getByText("a.dll").closest("label")!.querySelector("input")!);
    expect(screen.getByTestId("value").textContent).toBe("gone.dll,a.dll");
  });
});

describe("addAssociation", () => {
  const vesk = [{ ext: ".vesk", description: ".vesk 文件" }];
  it.each<[string, FileAssociation[], string, string, FileAssociation[] | null]>([
    ["adds the dot and the default description", [], " vesk ", " ", vesk],
    ["keeps a given dot and description", [], ".md", " 文档 ", [{ ext: ".md", description: "文档" }]],
    ["refuses a duplicate in other letter case", vesk, "VESK", "x", null],
    ["refuses an empty extension", [], "  ", "x", null],
  ])("%s", (_, list, ext, desc, expected) => {
    expect(addAssociation(list, ext, desc)).toEqual(expected);
  });
});

function Editor() {
  const [list, setList] = useState<FileAssociation[]>([]);
  return <FileAssociationEditor associations={list} onChange={setList} />;
}

describe("FileAssociationEditor", () => {
  const ext = () => screen.getByPlaceholderText("扩展名（如 vesk）") as HTMLInputElement;
  const desc = () => screen.getByPlaceholderText("描述（如 Vesk 模块文件）") as HTMLInputElement;
  const rows = () => [...document.querySelectorAll(".fa-item")].map((r) => r.querySelector(".fa-ext")!.textContent + "|" + r.querySelector(".fa-desc")!.textContent);

  it("adds with Enter, keeps the row open on a duplicate, closes on Escape keeping the texts", () => {
    render(<Editor />);
    fireEvent.click(screen.getByRole("button", { name: "+ 添加关联" }));
    expect(document.activeElement).toBe(ext());
    fireEvent.change(ext(), { target: { value: "vesk" } });
    fireEvent.keyDown(ext(), { key: "Enter" });
    expect(rows()).toEqual([".vesk|.vesk 文件"]);
    expect(document.querySelector(".fa-add-row")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ 添加关联" }));
    expect(ext().value).toBe("");
    fireEvent.change(ext(), { target: { value: "VESK" } });
    fireEvent.change(desc(), { target: { value: "大写" } });
    fireEvent.keyDown(desc(), { key: "Enter" });
    expect(rows()).toEqual([".vesk|.vesk 文件"]);
    expect(ext().value).toBe("VESK");
    fireEvent.keyDown(desc(), { key: "Escape" });
    expect(document.querySelector(".fa-add-row")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ 添加关联" }));
    expect([ext().value, desc().value]).toEqual(["VESK", "大写"]);
    fireEvent.change(ext(), { target: { value: "zep" } });
    fireEvent.click(screen.getByRole("button", { name: "确认" }));
    expect(rows()).toEqual([".vesk|.vesk 文件", ".zep|大写"]);
    fireEvent.click(screen.getAllByRole("button", { name: "删除" })[0]);
    expect(rows()).toEqual([".zep|大写"]);
  });
});
