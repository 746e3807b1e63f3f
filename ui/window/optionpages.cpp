/*
 * Builds the tabbed option pages whose controls edit the fields of job_. The constructor makes all
 * pages and then runs Load, which carries the job into the controls; after that data flows the
 * other way, with each control's handler writing its own field and, where the picture may change,
 * calling Preview. Choosing a format, watermark type or frame also refreshes dependent controls,
 * and those paths end in UpdateVisibility. File, folder and text dialogs are left to the owner
 * through callbacks. While Load runs, loading_ keeps Preview quiet, and the job is put back
 * afterwards because the handlers run as the controls are set.
 */
#include "ui/window/optionpages.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/job/texts.h"
#include "ui/window/bitmapimage.h"
#include "ui/window/windowtexts.h"

namespace lumora::ui {

namespace {
// The pages share 200 pixels of height: tight margins.
template <class L>
L* Compact(L* layout) {
  layout->setContentsMargins(6, 3, 6, 3);
  layout->setSpacing(3);
  return layout;
}
// Both overloads decode UTF-8, which is also what toStdString writes back to the job, so non-ASCII
// paths survive the round trip.
QString Q(const char* s) { return QString::fromUtf8(s); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Refills a list without running its change handler. Qt selects row 0 by itself when the first
// item enters an empty box; unblocked, that would write 0 into the job field. The caller selects
// the right row afterwards.
void SetItems(QComboBox* box, const std::vector<std::string>& items) {
  const QSignalBlocker block(box);
  box->clear();
  for (const std::string& s : items) box->addItem(Q(s));
}

// A list index from a job field: -1 (and anything outside) leaves no row.
void SelectIndex(QComboBox* box, int index) {
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}
}  // namespace

// Load has to come after the last addTab: it sets controls on every page, and the UpdateVisibility
// calls inside it use pointers that the Make functions fill in. Building the pages raises no
// handler that needs a later page, because lists are filled with signals blocked or before they
// are connected.
TOptionPages::TOptionPages(ConversionJob& job, TFrameList& frames, TLanguage lang, QWidget* parent)
    : QTabWidget(parent), job_(job), frames_(frames), lang_(lang) {
  const TWindowTexts& w = WindowTexts(lang);
  addTab(MakeGeneral(), Q(w.PageGeneral));
  addTab(MakeResize(), Q(w.PageResize));
  addTab(MakeEffects(), Q(w.PageEffects));
  addTab(MakeWatermark(), Q(w.PageWatermark));
  addTab(MakeFrame(), Q(w.PageFrame));
  Load({});
}

// Reports a change that may alter the picture. It does nothing during Load, so setting dozens of
// controls does not cause a rebuild for each one, and nothing when the owner has installed no
// callback.
void TOptionPages::Preview() {
  if (!loading_ && OnPreviewChange) OnPreviewChange();
}

// Makes a number box bound to one job field. The handlers capture the reference itself, so they
// write straight to the caller's int, which must live as long as the box. whenEmpty, by contrast,
// is copied once, here. Pass preview as false for fields that should not trigger a preview.
QSpinBox* TOptionPages::Spin(QWidget* parent, int min, int max, int& field, int whenEmpty, bool preview) {
  auto* box = new QSpinBox(parent);
  // The range goes first because setValue clamps to it, and a new box only allows 0 to 99: a value
  // of 300 set earlier would become 99. Connecting comes last, so a clamped start value is not
  // written back to the field.
  box->setRange(min, max);
  box->setValue(field);
  connect(box, &QSpinBox::valueChanged, this, [this, &field, preview](int v) {
    field = v;
    if (preview) Preview();
  });
  connect(box, &QSpinBox::textChanged, this, [this, box, &field, whenEmpty, preview](const QString& text) {
    // Text counts as empty when it is blank or consists of nothing but prefix and suffix. The
    // second test matters for a box with the suffix " %": without digits its text trims to "%",
    // which is not empty, but it equals prefix plus suffix.
    if (!text.trimmed().isEmpty() && text != box->prefix() + box->suffix()) return;
    field = whenEmpty;
    if (preview) Preview();
  });
  return box;
}

// ---------------------------------------------------------------- General
QWidget* TOptionPages::MakeGeneral() {
  const TTextSet& t = TextSet(lang_);
  const TWindowTexts& w = WindowTexts(lang_);
  auto* page = new QWidget;
  auto* g = Compact(new QGridLayout(page));

  // Labels made without a parent are adopted by the page when they enter its layout, so the page
  // deletes them.
  g->addWidget(new QLabel(Q(t.Destination)), 0, 0);
  Destination = new QComboBox(page);
  Destination->setEditable(true);
  // Typed folders do not join the drop-down list by themselves; its entries come from
  // SetDestinationHistory.
  Destination->setInsertPolicy(QComboBox::NoInsert);
  Destination->setMinimumWidth(160);
  connect(Destination, &QComboBox::editTextChanged, this, [this](const QString& text) {
    job_.DestinationFolder = text.toStdString();
    Destination->setToolTip(text);
  });
  SelectFolder = new QToolButton(page);
  SelectFolder->setText(QStringLiteral("..."));
  SelectFolder->setToolTip(Q(w.SelectFolderHint));
  connect(SelectFolder, &QToolButton::clicked, this, [this] {
    if (OnSelectFolder) OnSelectFolder();
  });
  auto* dest = new QHBoxLayout;
  dest->addWidget(Destination, 1);
  dest->addWidget(SelectFolder);
  g->addLayout(dest, 0, 1, 1, 3);

  SourceFolder = new QCheckBox(Q(t.SourceFolder), page);
  connect(SourceFolder, &QCheckBox::toggled, this, [this](bool on) {
    job_.UseSourceFolder = on;
    Destination->setEnabled(!on);
    SelectFolder->setEnabled(!on);
  });
  g->addWidget(SourceFolder, 1, 1);
  KeepExif = new QCheckBox(Q(t.KeepExif), page);
  connect(KeepExif, &QCheckBox::toggled, this, [this](bool on) { job_.KeepExif = on; });
  g->addWidget(KeepExif, 1, 2, 1, 2);

  // The two radio buttons need no button group: they exclude each other because they share this
  // small parent widget. Placing other radio buttons in the same widget would make them part of
  // the same choice.
  auto* exists = new QWidget(page);
  auto* el = new QHBoxLayout(exists);
  el->setContentsMargins(0, 0, 0, 0);
  el->addWidget(new QLabel(Q(t.FileExistsGroup), exists));
  Replace = new QRadioButton(Q(t.FileExistsReplace), exists);
  AutoRename = new QRadioButton(Q(t.FileExistsAutoRename), exists);
  el->addWidget(Replace);
  el->addWidget(AutoRename);
  el->addStretch();
  connect(Replace, &QRadioButton::toggled, this, [this](bool on) {
    // Switching the choice raises toggled twice, once for the button going off and once for the
    // one going on. Only the latter may write, or the result would depend on the order of the two
    // signals.
    if (on) job_.FileExistsMode = kFileExistsReplace;
  });
  connect(AutoRename, &QRadioButton::toggled, this, [this](bool on) {
    if (on) job_.FileExistsMode = kFileExistsAutoRename;
  });
  g->addWidget(exists, 2, 0, 1, 4);

  g->addWidget(new QLabel(Q(t.Format)), 3, 0);
  Format = new QComboBox(page);
  SetItems(Format, OutputFormatItems(lang_));
  connect(Format, &QComboBox::currentIndexChanged, this, [this](int i) {
    job_.OutputFormat = i;
    FormatChanged();
  });
  g->addWidget(Format, 3, 1);
  QualityLabel = new QLabel(page);
  Quality = new QComboBox(page);
  connect(Quality, &QComboBox::currentIndexChanged, this, [this](int i) {
    // The index means something only together with the kind of list on show, so it is stored under
    // qualityKind_, which FormatChanged sets before it refills the box.
    StoreQualityIndex(job_, TQualityBoxKind(qualityKind_), i);
  });
  g->addWidget(QualityLabel, 3, 2);
  g->addWidget(Quality, 3, 3);

  g->addWidget(new QLabel(Q(t.Color)), 4, 0);
  Color = new QComboBox(page);
  SetItems(Color, ColorModeItems(lang_));
  connect(Color, &QComboBox::currentIndexChanged, this, [this](int i) {
    job_.ColorMode = i;
    Preview();
  });
  g->addWidget(Color, 4, 1);
  SetDpi = new QCheckBox(Q(t.Dpi), page);
  connect(SetDpi, &QCheckBox::toggled, this, [this](bool on) { job_.SetDpi = on; });
  Dpi = Spin(page, kRangeDpi.Min, kRangeDpi.Max, job_.Dpi, kDpiWhenEmpty, false);
  g->addWidget(SetDpi, 4, 2);
  g->addWidget(Dpi, 4, 3);

  Transparent = new QCheckBox(Q(t.Transparent), page);
  connect(Transparent, &QCheckBox::toggled, this, [this](bool on) {
    job_.IcoTransparent = on;
    UpdateVisibility();
    Preview();
  });
  RangeLabel = new QLabel(Q(t.Range), page);
  Range = Spin(page, kRangeIcoTransparencyRange.Min, kRangeIcoTransparencyRange.Max, job_.IcoTransparencyRange,
               kIcoRangeWhenEmpty, true);
  Range->setToolTip(Q(t.RangeHint));
  g->addWidget(Transparent, 5, 1);
  g->addWidget(RangeLabel, 5, 2);
  g->addWidget(Range, 5, 3);
  MakeOutputOptions(page, g, 6);
  // MakeOutputOptions fills rows 6 and 7, so the spare height goes to row 8. Another row of
  // controls there would have to move this number too.
  g->setRowStretch(8, 1);
  return page;
}

namespace {
// The captions of the output options. The position of an entry in Subsampling or Filters is the
// number stored in the job, so picking the third subsampling entry offers index 2. Every language
// must keep the same order.
struct TOutputOptionTexts {
  const char* Jpeg;
  const char* Subsampling[4];
  const char* Optimize;
  const char* Progressive;
  const char* PngFilter;
  const char* Filters[6];  // in the order of the PngFilter values
  const char* Dither;
  const char* Threads;
  const char* ThreadsAuto;
};
// Any language other than Chinese gets the English captions. The tables are static, so the
// returned reference stays valid.
const TOutputOptionTexts& OutputOptionTexts(TLanguage lang) {
  static const TOutputOptionTexts zh = {
      "JPEG:", {"4:2:0", "4:2:2", "4:4:4", "自动"}, "优化编码", "渐进式", "PNG 滤波:",
      {"无", "Sub", "Paeth", "Up", "Average", "自适应"}, "抖动", "线程:", "自动"};
  static const TOutputOptionTexts en = {
      "JPEG:", {"4:2:0", "4:2:2", "4:4:4", "Auto"}, "Optimize", "Progressive", "PNG filter:",
      {"None", "Sub", "Paeth", "Up", "Average", "Adaptive"}, "Dither", "Threads:", "Auto"};
  return lang == lgChinese ? zh : en;
}
}  // namespace

void TOptionPages::MakeOutputOptions(QWidget* page, QGridLayout* g, int row) {
  const TOutputOptionTexts& o = OutputOptionTexts(lang_);
  g->addWidget(new QLabel(Q(o.Jpeg), page), row, 0);
  JpegSubsampling = new QComboBox(page);
  // Items are added before the connection is made, so the automatic selection of the first one
  // does not overwrite the stored value.
  for (const char* item : o.Subsampling) JpegSubsampling->addItem(Q(item));
  connect(JpegSubsampling, &QComboBox::currentIndexChanged, this, [this](int i) {
    // An index outside the range, such as the -1 of a box with no selected row, must not replace
    // the stored value.
    if (kRangeJpegSubsampling.Contains(i)) job_.JpegSubsampling = i;
  });
  g->addWidget(JpegSubsampling, row, 1);
  JpegOptimize = new QCheckBox(Q(o.Optimize), page);
  connect(JpegOptimize, &QCheckBox::toggled, this, [this](bool on) { job_.JpegOptimize = on; });
  g->addWidget(JpegOptimize, row, 2);
  JpegProgressive = new QCheckBox(Q(o.Progressive), page);
  connect(JpegProgressive, &QCheckBox::toggled, this, [this](bool on) { job_.JpegProgressive = on; });
  g->addWidget(JpegProgressive, row, 3);

  g->addWidget(new QLabel(Q(o.PngFilter), page), row + 1, 0);
  PngFilter = new QComboBox(page);
  for (const char* item : o.Filters) PngFilter->addItem(Q(item));
  connect(PngFilter, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (kRangePngFilter.Contains(i)) job_.PngFilter = i;
  });
  g->addWidget(PngFilter, row + 1, 1);
  Dither = new QCheckBox(Q(o.Dither), page);
  connect(Dither, &QCheckBox::toggled, this, [this](bool on) {
    job_.Dither = on;
    Preview();
  });
  g->addWidget(Dither, row + 1, 2);
  auto* threads = new QWidget(page);
  auto* tl = new QHBoxLayout(threads);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->addWidget(new QLabel(Q(o.Threads), threads));
  Threads = Spin(threads, kRangeThreads.Min, kRangeThreads.Max, job_.Threads, 0, false);
  // Qt shows this text in place of the number when the box stands at its minimum.
  Threads->setSpecialValueText(Q(o.ThreadsAuto));
  tl->addWidget(Threads, 1);
  g->addWidget(threads, row + 1, 3);
}

// Rebuilds the quality box for the current output format. The kind is set first, since the quality
// handler files its index under it. Then the list is refilled and the index remembered for that
// kind is selected, both with signals blocked: an index that fits no row would otherwise be stored
// as -1 over the remembered one.
void TOptionPages::FormatChanged() {
  const TQualityBoxKind kind = QualityBoxKindOf(job_.OutputFormat);
  qualityKind_ = kind;
  QualityLabel->setText(Q(QualityBoxLabel(kind, lang_)));
  SetItems(Quality, QualityBoxItems(kind));
  {
    const QSignalBlocker block(Quality);
    SelectIndex(Quality, RememberedQualityIndex(job_, kind));
  }
  UpdateVisibility();
}

// ---------------------------------------------------------------- Resize
QWidget* TOptionPages::MakeResize() {
  const TTextSet& t = TextSet(lang_);
  const TWindowTexts& w = WindowTexts(lang_);
  auto* page = new QWidget;
  auto* g = Compact(new QGridLayout(page));

  Resize = new QCheckBox(Q(t.ResizeSwitch), page);
  connect(Resize, &QCheckBox::toggled, this, [this](bool on) {
    job_.Resize = on;
    UpdateVisibility();
    Preview();
  });
  g->addWidget(Resize, 0, 0);
  // Radio buttons with the same parent normally form a single choice. This page holds two
  // independent sets, so each gets its own button group; without them, picking a size mode would
  // clear the choice between scale and value.
  auto* kind = new QButtonGroup(page);
  ByScale = new QRadioButton(Q(t.ResizeByScale), page);
  ByValue = new QRadioButton(Q(t.ResizeInputValue), page);
  kind->addButton(ByScale);
  kind->addButton(ByValue);
  // One handler covers both buttons: choosing ByValue switches ByScale off, which arrives here as
  // false.
  connect(ByScale, &QRadioButton::toggled, this, [this](bool on) {
    job_.ResizeByScale = on;
    UpdateVisibility();
    Preview();
  });
  // The job's percentage is passed twice with different effect: once as the field to edit and once
  // as a copy for whenEmpty. If the job holds 50 at construction, whenEmpty stays 50 even after
  // the field changes to 80.
  Scale = Spin(page, kRangeScalePercent.Min, kRangeScalePercent.Max, job_.ScalePercent, job_.ScalePercent, false);
  Scale->setSuffix(QStringLiteral(" %"));
  g->addWidget(ByScale, 1, 0);
  g->addWidget(Scale, 1, 1);
  g->addWidget(ByValue, 2, 0);
  TargetWidth = Spin(page, kRangeTargetSize.Min, kRangeTargetSize.Max, job_.TargetWidth, 1, true);
  TargetHeight = Spin(page, kRangeTargetSize.Min, kRangeTargetSize.Max, job_.TargetHeight, 1, true);
  auto* size = new QHBoxLayout;
  size->addWidget(TargetWidth);
  size->addWidget(new QLabel(QStringLiteral("x"), page));
  size->addWidget(TargetHeight);
  g->addLayout(size, 2, 1, 1, 2);

  auto* modes = new QButtonGroup(page);
  const std::vector<std::string> modeItems = SizeModeItems(lang_);
  auto* ml = new QHBoxLayout;
  for (int i = 0; i < 4; ++i) {
    // "&&" in a caption is a literal "&".
    SizeModes[size_t(i)] = new QRadioButton(Q(modeItems[size_t(i)]), page);
    modes->addButton(SizeModes[size_t(i)], i);
    ml->addWidget(SizeModes[size_t(i)]);
    connect(SizeModes[size_t(i)], &QRadioButton::toggled, this, [this, i](bool on) {
      if (!on) return;
      job_.SizeMode = i;
      Preview();
    });
  }
  g->addLayout(ml, 3, 0, 1, 3);
  Fill = new QCheckBox(Q(t.FillAddedAreas), page);
  connect(Fill, &QCheckBox::toggled, this, [this](bool on) { job_.FillAddedAreas = on; });
  g->addWidget(Fill, 4, 0);
  Filter = new QComboBox(page);
  SetItems(Filter, FilterItems(lang_));
  connect(Filter, &QComboBox::currentIndexChanged, this, [this](int i) { job_.Filter = i; });
  g->addWidget(Filter, 4, 1, 1, 2);

  Rotate = new QCheckBox(Q(t.RotateSwitch), page);
  connect(Rotate, &QCheckBox::toggled, this, [this](bool on) {
    job_.Rotate = on;
    RotateList->setEnabled(on);
    Preview();
  });
  RotateList = new QComboBox(page);
  SetItems(RotateList, RotateItems(lang_));
  connect(RotateList, &QComboBox::currentIndexChanged, this, [this](int i) {
    job_.RotateIndex = i;
    Preview();
  });
  g->addWidget(Rotate, 5, 0);
  g->addWidget(RotateList, 5, 1);
  // The scale, fill and filter controls change the job without calling Preview, so this button is
  // the way on this page to ask for a new preview after using them.
  RefreshPreview = new QPushButton(Q(w.RefreshPreview), page);
  connect(RefreshPreview, &QPushButton::clicked, this, [this] {
    if (OnRefreshPreview) OnRefreshPreview();
  });
  g->addWidget(RefreshPreview, 5, 2);
  g->setRowStretch(6, 1);
  return page;
}

// ---------------------------------------------------------------- Effects
TOptionPages::TTone TOptionPages::MakeTone(QWidget* parent, const QString& caption, int& mode, int& value,
                                           QLayout* into) {
  const TTextSet& t = TextSet(lang_);
  TTone tone;
  auto* box = new QGroupBox(caption, parent);
  auto* l = Compact(new QHBoxLayout(box));
  auto* group = new QButtonGroup(box);
  const std::vector<std::string> items = ToneModeItems(lang_);
  for (int i = 0; i < 3; ++i) {
    tone.Modes[size_t(i)] = new QRadioButton(Q(items[size_t(i)]), box);
    group->addButton(tone.Modes[size_t(i)], i);
    l->addWidget(tone.Modes[size_t(i)]);
  }
  tone.ValueLabel = new QLabel(Q(t.ToneValue), box);
  tone.Value = Spin(box, kRangeToneValue.Min, kRangeToneValue.Max, value, 0, true);
  l->addWidget(tone.ValueLabel);
  l->addWidget(tone.Value);
  l->addStretch();
  TTone* self = &tone;
  (void)self;
  for (int i = 0; i < 3; ++i) {
    QRadioButton* b = tone.Modes[size_t(i)];
    QLabel* label = tone.ValueLabel;
    QSpinBox* spin = tone.Value;
    // tone is a local that is returned by value, so the handler captures the widget pointers and
    // not the address of tone, which would dangle. mode is captured by reference and reaches the
    // job field itself.
    connect(b, &QRadioButton::toggled, this, [this, i, &mode, label, spin](bool on) {
      if (!on) return;
      mode = i;
      label->setVisible(i != kToneNoChange);
      spin->setVisible(i != kToneNoChange);
      Preview();
    });
  }
  into->addWidget(box);
  return tone;
}

QWidget* TOptionPages::MakeEffects() {
  const TTextSet& t = TextSet(lang_);
  auto* page = new QWidget;
  auto* l = Compact(new QVBoxLayout(page));
  Brightness = MakeTone(page, Q(t.Brightness), job_.BrightnessMode, job_.BrightnessValue, l);
  Contrast = MakeTone(page, Q(t.Contrast), job_.ContrastMode, job_.ContrastValue, l);
  l->addStretch();
  return page;
}

// ---------------------------------------------------------------- Watermark
QWidget* TOptionPages::MakeWatermark() {
  const TTextSet& t = TextSet(lang_);
  const TWindowTexts& w = WindowTexts(lang_);
  auto* page = new QWidget;
  auto* g = Compact(new QGridLayout(page));

  Watermark = new QCheckBox(Q(t.WatermarkSwitch), page);
  connect(Watermark, &QCheckBox::toggled, this, [this](bool on) {
    job_.Watermark = on;
    Preview();
  });
  g->addWidget(Watermark, 0, 0);
  g->addWidget(new QLabel(Q(t.WatermarkTypeLabel)), 0, 1);
  WatermarkType = new QComboBox(page);
  SetItems(WatermarkType, WatermarkTypeItems(lang_));
  connect(WatermarkType, &QComboBox::currentIndexChanged, this, [this](int i) {
    job_.WatermarkType = i;
    WatermarkTypeChanged();
    Preview();
  });
  g->addWidget(WatermarkType, 0, 2);

  WatermarkFile = new QLineEdit(page);
  connect(WatermarkFile, &QLineEdit::textChanged, this, [this](const QString& text) {
    job_.WatermarkFile = text.toStdString();
    WatermarkFile->setToolTip(text);
    Preview();
  });
  SelectWatermark = new QToolButton(page);
  SelectWatermark->setText(QStringLiteral("..."));
  SelectWatermark->setToolTip(Q(w.SelectWatermarkHint));
  connect(SelectWatermark, &QToolButton::clicked, this, [this] {
    if (OnSelectWatermarkFile) OnSelectWatermarkFile();
  });
  TextSummary = new QLineEdit(page);
  TextSummary->setReadOnly(true);
  EditText = new QPushButton(Q(w.EditText), page);
  connect(EditText, &QPushButton::clicked, this, [this] {
    if (OnEditText) OnEditText();
  });
  auto* file = new QHBoxLayout;
  file->addWidget(WatermarkFile, 1);
  file->addWidget(SelectWatermark);
  file->addWidget(TextSummary, 1);
  file->addWidget(EditText);
  g->addLayout(file, 1, 0, 1, 4);

  OpacityLabel = new QLabel(Q(t.WatermarkTransparency), page);
  Opacity = Spin(page, kRangeWatermarkOpacity.Min, kRangeWatermarkOpacity.Max, job_.WatermarkOpacity,
                 kWatermarkOpacityWhenEmpty, true);
  Opacity->setToolTip(Q(t.RangeHint));
  ScaleLabel = new QLabel(Q(t.WatermarkScale), page);
  WatermarkScale = Spin(page, kRangeWatermarkScale.Min, kRangeWatermarkScale.Max, job_.WatermarkScale,
                        job_.WatermarkScale, true);
  WatermarkScale->setSingleStep(kWatermarkScaleStep);
  PercentLabel = new QLabel(Q(t.Percent), page);
  auto* ol = new QHBoxLayout;
  ol->addWidget(OpacityLabel);
  ol->addWidget(Opacity);
  ol->addWidget(ScaleLabel);
  ol->addWidget(WatermarkScale);
  ol->addWidget(PercentLabel);
  ol->addStretch();
  g->addLayout(ol, 2, 0, 1, 4);

  auto* pos = new QGroupBox(Q(t.PositionGroup), page);
  auto* pl = Compact(new QGridLayout(pos));
  // This has to follow Compact, which sets the spacing to 3; the nine small buttons sit closer
  // together.
  pl->setSpacing(1);
  auto* group = new QButtonGroup(pos);
  group->setExclusive(true);
  // Positions count from 1, row by row from the top left. For i = 5 the button has id 6, sits in
  // row 1, column 2 (both from 0), and stores 6 in the job.
  for (int i = 0; i < 9; ++i) {
    auto* b = new QToolButton(pos);
    b->setCheckable(true);
    b->setFixedSize(18, 18);
    b->setToolTip(QString::number(i + 1));
    Positions[size_t(i)] = b;
    group->addButton(b, i + 1);
    pl->addWidget(b, i / 3, i % 3);
    connect(b, &QToolButton::toggled, this, [this, i](bool on) {
      if (!on) return;
      job_.WatermarkPosition = i + 1;
      Preview();
    });
  }
  g->addWidget(pos, 3, 0, 1, 2);
  auto* spacing = new QGroupBox(Q(t.SpacingGroup), page);
  auto* sl = Compact(new QGridLayout(spacing));
  sl->addWidget(new QLabel(Q(t.Horizontal)), 0, 0);
  MarginH = Spin(spacing, kRangeMargin.Min, kRangeMargin.Max, job_.MarginHorizontal, 0, true);
  sl->addWidget(MarginH, 0, 1);
  sl->addWidget(new QLabel(Q(t.Vertical)), 1, 0);
  MarginV = Spin(spacing, kRangeMargin.Min, kRangeMargin.Max, job_.MarginVertical, 0, true);
  sl->addWidget(MarginV, 1, 1);
  g->addWidget(spacing, 3, 2, 1, 2);
  g->setRowStretch(4, 1);
  return page;
}

// Shows the second line of the text watermark file; the first is read and dropped. The folder and
// file name are joined as they are, so a non-empty folder must end in a separator. A missing file
// reports size 0 and then fails to open, and a file of 1048576 bytes or more is not opened; both
// leave the summary empty.
void TOptionPages::ReadTextWatermarkSummary() {
  QFile file(Q(TextWatermarkFolder + "Wmsg.w"));
  QString summary;
  if (file.size() < (1 << 20) && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    file.readLine();
    summary = QString::fromUtf8(file.readLine()).trimmed();
  }
  TextSummary->setText(summary);
}

// The summary is read again on each change of type, so it follows what the file holds at that
// moment.
void TOptionPages::WatermarkTypeChanged() {
  ReadTextWatermarkSummary();
  UpdateVisibility();
}

// ---------------------------------------------------------------- Frame
QWidget* TOptionPages::MakeFrame() {
  const TTextSet& t = TextSet(lang_);
  const TWindowTexts& w = WindowTexts(lang_);
  auto* page = new QWidget;
  auto* g = Compact(new QGridLayout(page));
  Frame = new QCheckBox(Q(t.FrameSwitch), page);
  connect(Frame, &QCheckBox::toggled, this, [this](bool on) {
    job_.Frame = on;
    UpdateVisibility();
    Preview();
  });
  g->addWidget(Frame, 0, 0);
  FrameList = new QListWidget(page);
  connect(FrameList, &QListWidget::currentRowChanged, this, [this](int row) {
    job_.FrameIndex = row;
    FrameChanged();
    Preview();
  });
  g->addWidget(FrameList, 1, 0, 2, 1);
  FrameThumb = new QLabel(page);
  FrameThumb->setFixedSize(96, 96);
  FrameThumb->setFrameShape(QFrame::StyledPanel);
  FrameThumb->setAlignment(Qt::AlignCenter);
  g->addWidget(FrameThumb, 1, 1);
  SelectFrame = new QToolButton(page);
  SelectFrame->setText(QStringLiteral("..."));
  SelectFrame->setToolTip(Q(w.SelectFrameHint));
  connect(SelectFrame, &QToolButton::clicked, this, [this] {
    if (OnSelectFrameFile) OnSelectFrameFile();
  });
  g->addWidget(SelectFrame, 1, 2, Qt::AlignTop);
  FramePath = new QLabel(page);
  FramePath->setWordWrap(true);
  g->addWidget(FramePath, 2, 1, 1, 2);
  g->setColumnStretch(0, 1);
  return page;
}

// Refills the frame list from frames_ and keeps job_.FrameIndex. Signals are blocked because
// clearing the list reports row -1, which the handler would store. FrameChanged is then called by
// hand. If the index is 4 and only 3 frames remain, no row is selected, the job still says 4, and
// the path and thumbnail are empty.
void TOptionPages::ReloadFrames() {
  {
    const QSignalBlocker block(FrameList);
    FrameList->clear();
    for (const TFrameEntry& e : frames_.Entries) FrameList->addItem(Q(e.Name));
    FrameList->setCurrentRow(job_.FrameIndex >= 0 && job_.FrameIndex < FrameList->count() ? job_.FrameIndex : -1);
  }
  FrameChanged();
}

void TOptionPages::FrameChanged() {
  const int i = job_.FrameIndex;
  // The list can be shorter than the stored index or have no selection (-1), so the index is
  // checked before Entries is used.
  const bool valid = i >= 0 && i < frames_.Count();
  const std::string path = valid ? frames_.Entries[size_t(i)].Path : std::string();
  FramePath->setText(Q(path));
  QImage picture = path.empty() ? QImage() : LoadPicture(path, 96, 96);
  // The thumbnail is fitted into 94 by 94, just inside the label's fixed 96: a picture of 96 by 48
  // becomes 94 by 47. A picture that cannot be loaded clears the label, so the previous frame does
  // not linger.
  FrameThumb->setPixmap(picture.isNull() ? QPixmap()
                                         : QPixmap::fromImage(picture.scaled(94, 94, Qt::KeepAspectRatio,
                                                                            Qt::FastTransformation)));
  UpdateVisibility();
}

// ---------------------------------------------------------------- state
void TOptionPages::UpdateVisibility() {
  const bool quality = QualityBoxKindOf(job_.OutputFormat) != qbNone;
  QualityLabel->setVisible(quality);
  Quality->setVisible(quality);
  const bool ico = job_.OutputFormat == kOutICO;
  Transparent->setVisible(ico);
  // The range needs both the icon format and the check box. With another format it stays hidden
  // even while the box is ticked, and the tick itself is kept.
  RangeLabel->setVisible(ico && Transparent->isChecked());
  Range->setVisible(ico && Transparent->isChecked());
  Fill->setVisible(!job_.ResizeByScale);
  const bool image = job_.WatermarkType == kWatermarkImage;
  const bool text = job_.WatermarkType == kWatermarkText;
  WatermarkFile->setVisible(image);
  SelectWatermark->setVisible(image);
  OpacityLabel->setVisible(image);
  Opacity->setVisible(image);
  ScaleLabel->setVisible(image);
  WatermarkScale->setVisible(image);
  PercentLabel->setVisible(image);
  TextSummary->setVisible(text);
  EditText->setVisible(text);
  const bool frame = job_.Frame;
  FrameList->setVisible(frame);
  FrameThumb->setVisible(frame);
  FramePath->setVisible(frame);
  const int fi = job_.FrameIndex;
  // The button appears only for the custom frame entry. The bounds tests stand before the name
  // test, so a stale index or -1 never reaches Entries.
  SelectFrame->setVisible(frame && fi >= 0 && fi < frames_.Count() &&
                          frames_.Entries[size_t(fi)].Name == kCustomFrameName);
}

// Fills the destination box without touching the job, since clear and setEditText would otherwise
// pass through the handler into DestinationFolder. The text is set after the items because the
// first item added to an empty box takes over the edit line. The tool tip is set here as the
// handler does not run.
void TOptionPages::SetDestinationHistory(const std::vector<std::string>& history, const std::string& text) {
  const QSignalBlocker block(Destination);
  Destination->clear();
  for (const std::string& h : history) Destination->addItem(Q(h));
  Destination->setEditText(Q(text));
  Destination->setToolTip(Q(text));
}

// Brings every control in line with the job and leaves the job's values as they were. Values come
// from the copy j, never from job_, which the handlers change along the way.
void TOptionPages::Load(const std::vector<std::string>& destinationHistory) {
  loading_ = true;
  // Copies first: setting a control writes its field, and some controls
  // write several (the format box rebuilds the quality box).
  const ConversionJob j = job_;
  SetDestinationHistory(destinationHistory, j.DestinationFolder);
  job_ = j;
  SourceFolder->setChecked(j.UseSourceFolder);
  // Set directly because a check box raises toggled only when its state changes; loading the state
  // it already has would leave these two as they were.
  Destination->setEnabled(!j.UseSourceFolder);
  SelectFolder->setEnabled(!j.UseSourceFolder);
  KeepExif->setChecked(j.KeepExif);
  {
    // The handler is blocked and FormatChanged called explicitly below, so the quality box is
    // rebuilt exactly once, even when the format index stays the same.
    const QSignalBlocker block(Format);
    SelectIndex(Format, j.OutputFormat);
  }
  FormatChanged();
  SelectIndex(Color, j.ColorMode);
  SetDpi->setChecked(j.SetDpi);
  Dpi->setValue(j.Dpi);
  Transparent->setChecked(j.IcoTransparent);
  Range->setValue(j.IcoTransparencyRange);
  SelectIndex(JpegSubsampling, j.JpegSubsampling);
  JpegOptimize->setChecked(j.JpegOptimize);
  JpegProgressive->setChecked(j.JpegProgressive);
  SelectIndex(PngFilter, j.PngFilter);
  Dither->setChecked(j.Dither);
  Threads->setValue(j.Threads);
  Resize->setChecked(j.Resize);
  (j.ResizeByScale ? ByScale : ByValue)->setChecked(true);
  Scale->setValue(j.ScalePercent);
  // A mode outside 0 to 3 has no button, so the buttons keep their earlier state.
  if (j.SizeMode >= 0 && j.SizeMode < 4) SizeModes[size_t(j.SizeMode)]->setChecked(true);
  TargetWidth->setValue(j.TargetWidth);
  TargetHeight->setValue(j.TargetHeight);
  Fill->setChecked(j.FillAddedAreas);
  SelectIndex(Filter, j.Filter);
  (j.FileExistsMode == kFileExistsReplace ? Replace : AutoRename)->setChecked(true);
  Rotate->setChecked(j.Rotate);
  // A new list is enabled and a new check box is off, so loading a job without rotation raises no
  // signal; this line is what disables the list.
  RotateList->setEnabled(j.Rotate);
  SelectIndex(RotateList, j.RotateIndex);
  for (TTone* tone : {&Brightness, &Contrast}) {
    const int mode = tone == &Brightness ? j.BrightnessMode : j.ContrastMode;
    const int value = tone == &Brightness ? j.BrightnessValue : j.ContrastValue;
    // The mode is clamped only to pick a button that exists. The visibility below is set directly,
    // since a button that is already checked raises no signal.
    tone->Modes[size_t(kRangeToneMode.Clamp(mode))]->setChecked(true);
    tone->Value->setValue(value);
    tone->ValueLabel->setVisible(mode != kToneNoChange);
    tone->Value->setVisible(mode != kToneNoChange);
  }
  {
    const QSignalBlocker block(WatermarkType);
    SelectIndex(WatermarkType, j.WatermarkType);
  }
  Watermark->setChecked(j.Watermark);
  WatermarkFile->setText(Q(j.WatermarkFile));
  MarginH->setValue(j.MarginHorizontal);
  MarginV->setValue(j.MarginVertical);
  Opacity->setValue(j.WatermarkOpacity);
  WatermarkScale->setValue(j.WatermarkScale);
  {
    // No button pressed for a position outside 1..9.
    QButtonGroup* group = Positions[0]->group();
    // Qt refuses to uncheck the checked button of an exclusive group, so the rule is lifted while
    // all nine are released and restored before one is pressed. Position 5 presses Positions[4].
    group->setExclusive(false);
    for (QToolButton* b : Positions) b->setChecked(false);
    group->setExclusive(true);
    if (j.WatermarkPosition >= 1 && j.WatermarkPosition <= 9)
      Positions[size_t(j.WatermarkPosition - 1)]->setChecked(true);
  }
  Frame->setChecked(j.Frame);
  // Undoes what the handlers wrote. A number outside its box's range was clamped and a list index
  // with no row became -1, so the job gets its stored values back. This must precede ReloadFrames,
  // which reads job_. Assigning in place also keeps the addresses of the fields that the number
  // boxes refer to.
  job_ = j;
  ReloadFrames();
  WatermarkTypeChanged();
  job_ = j;
  loading_ = false;
}

}  // namespace lumora::ui
