// The drawings of a likelihood mapping: three triangles side by side (EPS) or in a row (SVG),
// the first with one dot per quartet, the second divided into the three basins, the third
// into the seven areas, both with the share of quartets in each.
#include <cstdio>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "tree/likelihoodmapping.h"

namespace {

// Writes a likelihood mapping as SVG or EPS text: one triangle of dots on top, and below it two
// triangles carrying percentages. For either format the init function must come first, then one
// dot call per classified quartet, then the finish function, because init leaves the drawing open
// in the first triangle's coordinates and finish closes it. Topology 0 belongs to the top corner,
// 1 to the lower right and 2 to the lower left, and dots, labels and percentages all have to keep
// to that. Nothing is stored between the calls; the stream alone carries the state.
std::string format(const char *pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string format2(const char *pattern, double x, double y) {
    // snprintf cuts what does not fit. The longest user, an SVG dot with weights from 0 to 1,
    // needs at most 60 characters.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, pattern, x, y);
    return buffer;
}

// The corner labels of the first triangle: top, lower left, lower right, each with the
// pattern it stands for.
struct CornerLabels {
    std::string text[3];
    const char *pattern[3];
};

// Labels follow kQuartetTopology, but in the order top, lower left, lower right, that is
// topologies 0, 2, 1. Returns false and leaves labels untouched unless there are 2 to 4 clusters,
// since a single group has nothing to tell the corners apart.
bool corner_labels(const QuartetGroups &groups, CornerLabels &labels) {
    const std::string *n = groups.clusterNames;
    auto label = [](const std::string &x, const std::string &y, const std::string &z, const std::string &u) {
        return "(" + x + "," + y + ")-(" + z + "," + u + ")";
    };
    switch (groups.clusterCount) {
    case 2:
        // With positions A, A, B, B both lower topologies pair an A with a B, so their labels are
        // the same.
        labels = {{label(n[0], n[0], n[1], n[1]), label(n[0], n[1], n[0], n[1]), label(n[0], n[1], n[0], n[1])},
                  {"(a,a|b,b)", "(a,b|a,b)", "(a,b|a,b)"}};
        return true;
    case 3:
        labels = {{label(n[0], n[1], n[2], n[2]), label(n[0], n[2], n[1], n[2]), label(n[0], n[2], n[1], n[2])},
                  {"(a,b|c,c)", "(a,c|b,c)", "(a,c|b,c)"}};
        return true;
    case 4:
        // Lower left is topology 2, which joins positions 0 and 3; lower right is topology 1,
        // which joins 0 and 2. Swapping them would mislabel the dots.
        labels = {{label(n[0], n[1], n[2], n[3]), label(n[0], n[3], n[1], n[2]), label(n[0], n[2], n[1], n[3])},
                  {"(a,b|c,d)", "(a,d|b,c)", "(a,c|b,d)"}};
        return true;
    default:
        return false;
    }
}

std::string percent(const std::vector<SeqQuartetInfo> &info, int totals, int entry, long num_quartets) {
    // info[totals] is the row holding the sums, and its entries 0 to 6 are areas, 7 to 9 corners.
    // num_quartets must not be zero. One quartet of three gives "33.3%", so printed shares need
    // not add up to exactly 100.
    return format("%.1f%%", 100.0 * static_cast<double>(info[totals].counts[entry]) / num_quartets);
}

// An SVG element over several lines, one attribute per line; `text` (if any) closes it as a
// text element, else it closes empty.
void svg_element(std::ostream &out, const char *tag, const std::vector<std::pair<std::string, std::string>> &attrs,
                 const std::string *text = nullptr, const std::string &after = "") {
    out << "\t<" << tag << "\n";
    for (size_t i = 0; i < attrs.size(); i++) {
        out << "\t   " << attrs[i].first << "=\"" << attrs[i].second << "\"";
        // The last attribute gets no line break, so that the closing bracket follows it directly.
        if (i + 1 < attrs.size())
            out << "\n";
    }
    // The after string is written only for elements with text; an empty element drops it.
    if (text)
        out << ">" << *text << "</" << tag << ">" << after << "\n";
    else
        out << " />\n";
}

void svg_text(std::ostream &out, const std::vector<std::pair<std::string, std::string>> &attrs,
              const std::string &text) {
    svg_element(out, "text", attrs, &text);
}

void svg_line(std::ostream &out, const std::vector<std::pair<std::string, std::string>> &attrs) {
    svg_element(out, "line", attrs);
}

// An equilateral triangle of side 1000, hence the height 1000 * sqrt(3) / 2 = 866.0254038. Heights
// are negative because y grows downwards in SVG.
const char *const kSvgOuterTriangle = "\t<polygon points=\"0.0,-0.0 1000.0,-0.0 500.0,-866.0254038\" />\n";

} // namespace

void likelihoodMappingSvgDot(std::ostream &out, const QuartetInfo &quartet) {
    const double w0 = quartet.weight[0], w1 = quartet.weight[1];
    // Maps the weights to the plane: (1, 0, 0) lands at (500, -866), (0, 1, 0) at (1000, 0) and
    // (0, 0, 1) at (0, 0). The third weight is implied, as classifyQuartet makes the three add up
    // to 1.
    out << format2("\t<circle cx=\"%.10f\" cy=\"%.10f\" r=\"2\" />\n", (0.5 * w0 + w1) * 1000.0, -(866.0254038 * w0));
}

void likelihoodMappingEpsDot(std::ostream &out, const QuartetInfo &quartet) {
    const double w0 = quartet.weight[0], w1 = quartet.weight[1];
    // Leaves x and y on the PostScript stack, where the dot procedure defined by initeps takes
    // them as the centre of its arc.
    out << format2("%.10f tl %.10f tl dot\n", 0.5 * w0 + w1, w0 * 0.8660254038);
}

void initsvg(std::ostream &out, const QuartetGroups &groups) {
    // Three groups stay open at the end of this text: scale, translate and fig1. The dots must be
    // written inside them to fall into the first triangle, which spans x from 600 * 0.45 = 270 to
    // 720 of the 1000 units of the view box.
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
           "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"
           "<svg\n"
           "   xmlns=\"http://www.w3.org/2000/svg\"\n"
           "   xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
           "   version=\"1.1\"\n"
           "   baseProfile=\"full\"\n"
           "   id=\"body\"\n"
           "   width=\"800px\"\n"
           "   height=\"800px\"\n"
           "   viewBox=\"0 0 1000 1000\"\n"
           "   preserveAspectRatio=\"none\">\n"
           "<defs>\n"
           "\t<style type=\"text/css\"><![CDATA[\n"
           "\t\tcircle{ stroke: none; }\n"
           "\t\tpolygon{ stroke: black; stroke-width: 2px; fill: none; }\n"
           "\t\tline{ stroke: black; stroke-width: 2px; }\n"
           "\t\ttext{ font-size:50px; }\n"
           "\t]]></style>\n"
           "</defs>\n"
           "<title id=\"title1\">SVG drawing</title>\n"
           "<g transform=\"scale(0.45)\"><g transform=\"translate(600,1050)\">\n"
           "<g id=\"fig1\">\n"
           "\t<polygon points=\"0.0,-0.0 1000.0,-0.0 500,-866.0254038\" />\n";
    CornerLabels labels;
    // Without labels the head is already complete, and the group is left open for the dots all the
    // same.
    if (!corner_labels(groups, labels))
        return;
    const char *ids[3] = {"label_top_1", "label_left_1", "label_right_1"};
    const char *xs[3] = {"500.0", "-30.0", "1030.0"};
    const char *ys[3] = {"-896.0254038", "60.0", "60.0"};
    for (int i = 0; i < 3; i++)
        svg_element(out, "text", {{"x", xs[i]}, {"y", ys[i]}, {"text-anchor", "middle"}, {"id", ids[i]}},
                    &labels.text[i], std::string(" <!-- ") + labels.pattern[i] + " - CHANGE HERE IF NECESSARY -->");
}

void finishsvg(std::ostream &out, const std::vector<SeqQuartetInfo> &info, int totals, long num_quartets) {
    auto pc = [&](int entry) { return percent(info, totals, entry, num_quartets); };
    // The leading tag closes fig1, which initsvg opened. The shift is relative to the outer
    // translation, so this triangle starts at x = (600 - 550) * 0.45 = 22.5, below and to the left
    // of the first.
    out << "</g>\n<g id=\"fig2\" transform=\"translate(-550.0,1000)\">\n" << kSvgOuterTriangle;
    // Lines run from the centroid, at a third of the height (288.675), to the middles of the three
    // sides. They are the places where two topologies tie for the largest weight.
    const char *ends[3][2] = {{"500", "-0.0"}, {"250", "-433.0127019"}, {"750", "-433.0127019"}};
    for (int i = 0; i < 3; i++)
        svg_line(out, {{"id", "line2-" + std::to_string(i + 1)},
                       {"y2", ends[i][1]},
                       {"x2", ends[i][0]},
                       {"y1", "-288.6751346"},
                       {"x1", "500"}});
    // Entries 7, 8 and 9 count topologies 0, 1 and 2, so 9 goes to the left and 8 to the right.
    svg_text(out, {{"x", "440"}, {"y", "-500"}, {"id", "up_2"}}, pc(7));
    svg_text(out, {{"x", "250"}, {"y", "-150"}, {"id", "down_left_2"}}, pc(9));
    svg_text(out, {{"x", "630"}, {"y", "-150"}, {"id", "down_right_2"}}, pc(8));

    out << "</g>\n<g id=\"fig3\" transform=\"translate(550,1000)\">\n" << kSvgOuterTriangle;
    // The centre area. Its top corner is the weight point (2/3, 1/6, 1/6), whose squared distance
    // to corner, edge and centre is 1/6 each in classifyQuartet; a change to the division there
    // has to be drawn here and in finisheps.
    out << "\t<polygon id=\"triangle3b\" points=\"250,-144.3375673 750,-144.3375673 500,-577.3502692\" />\n";
    // Each segment separates a corner area from an edge area. The first starts on the left side at
    // weights (1/4, 0, 3/4), equally far from the corner of topology 2 and the middle of that
    // side, and ends at a vertex of the centre area.
    const char *segments[6][4] = {{"125", "-216.5063509", "250", "-144.3375673"},
                                  {"375", "-649.5190528", "500", "-577.3502692"},
                                  {"625", "-649.5190528", "500", "-577.3502692"},
                                  {"875", "-216.5063509", "750", "-144.3375673"},
                                  {"750", "-0.0", "750", "-144.3375673"},
                                  {"250", "-0.0", "250", "-144.3375673"}};
    for (int i = 0; i < 6; i++)
        svg_line(out, {{"id", "line3-" + std::to_string(i + 1)},
                       {"x1", segments[i][0]},
                       {"y1", segments[i][1]},
                       {"x2", segments[i][2]},
                       {"y2", segments[i][3]}});
    svg_text(out, {{"x", "500"}, {"y", "-660"}, {"text-anchor", "middle"}, {"id", "up_3"}}, pc(0));
    svg_text(out, {{"y", "-50"}, {"x", "70"}, {"id", "down_left_3"}}, pc(2));
    svg_text(out, {{"y", "-50"}, {"x", "770"}, {"id", "down_right_3"}}, pc(1));
    // Area 4 is shared by topologies 1 and 2, whose corners are the two ends of the bottom side.
    svg_text(out, {{"x", "500"}, {"y", "-50"}, {"text-anchor", "middle"}, {"id", "down_side_3"}}, pc(4));
    svg_text(out, {{"x", "500"}, {"y", "-280"}, {"text-anchor", "middle"}, {"id", "center_3"}}, pc(6));
    // Area 3 lies between topologies 0 and 1, on the right side; the text is turned by 60 degrees
    // to run along it.
    svg_text(out,
             {{"x", "685.0"},
              {"y", "-390.8439"},
              {"text-anchor", "middle"},
              {"transform", "rotate(60,665.0,-380.8439)"},
              {"id", "right_side_3"}},
             pc(3));
    svg_text(out,
             {{"x", "315.0"},
              {"y", "-390.8439"},
              {"text-anchor", "middle"},
              {"transform", "rotate(-60,335.0,-380.8439)"},
              {"id", "left_side_3"}},
             pc(5));
    // Closes fig3 and then the translate and scale groups opened by initsvg.
    out << "</g>\n</g></g>\n</svg>\n";
}

// ------------------------------------------------------------------ EPS

namespace {

// Coordinates are fractions of the side, which the tl procedure turns into points: 3 * 72 = 216
// for a whole side. Here y grows upwards, so heights are positive, unlike in the SVG.
const char *const kEpsTriangle = "newpath\n"
                                 " 0.0 tl 0.0 tl moveto\n"
                                 " 1.0 tl 0.0 tl lineto\n"
                                 " 0.5 tl 0.8660254038 tl lineto\n"
                                 "closepath\n"
                                 "stroke\n";

void eps_segment(std::ostream &out, const char *from, const char *to) {
    // Both ends are complete coordinate pairs with their tl factors, since they are pasted in as
    // PostScript code.
    out << "newpath\n " << from << " moveto\n " << to << " lineto\nstroke\n";
}

void eps_percent(std::ostream &out, const char *moveto, const char *where, const std::string &value) {
    // The position name is a PostScript comment and runs to the line break, so it must stay on one
    // line. The percent sign in the value is harmless, as it stands inside a string.
    out << moveto << " moveto % " << where << "\n(" << value << ") show\n";
}

} // namespace

void initeps(std::ostream &out, const QuartetGroups &groups) {
    // The local time goes into the header, so two runs over the same data differ in that line.
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", std::localtime(&now));
    // The origin moves to the lower left corner of the first triangle, at about (194, 440) points.
    // With a side of 216 points the triangle ends at x = 410 and y = 628, inside the bounding box;
    // a larger tl would need a larger box.
    out << "%!PS-Adobe-3.0 EPSF-3.0\n"
           "%%BoundingBox: 60 210 550 650\n"
           "%%Pages: 1\n"
           "%%Creator: Morvane/Velloc\n"
           "%%Title: Likelihood Mapping Analysis\n"
           "%%CreationDate: "
        << date
        << "\n"
           "%%DocumentFonts: Helvetica\n"
           "%%DocumentNeededFonts: Helvetica\n"
           "%%EndComments\n"
           "% units of one inch\n"
           "/inch {72 mul} def\n"
           "% the side of a triangle: 3 inches\n"
           "/tl {3 inch mul} def\n"
           "% one quartet\n"
           "/dot {\n"
           "newpath\n"
           "0.002 tl 0 360 arc  % radius of a dot\n"
           "closepath\n"
           "fill\n"
           "} def\n"
           "\n"
           "% a string flush right at the current point\n"
           "/centershow {\n"
           "   dup stringwidth pop  % the width of the string\n"
           "   neg 0 rmoveto        % back by that width\n"
           "   show\n"
           "} def\n"
           "\n"
           "% a string centred on the current point\n"
           "/centershow {\n"
           "   dup stringwidth pop  % the width of the string\n"
           "   -2 div               % half of it\n"
           "   0 rmoveto            % back by half\n"
           "   show\n"
           "} def\n"
           "% the font of all labels\n"
           "/Helvetica findfont\n"
           "12 scalefont\n"
           "setfont\n"
           "0.9 inch 3 inch translate\n"
           "0.6 tl 1.2 tl 0.8660254038 mul translate\n"
        << kEpsTriangle;
    CornerLabels labels;
    if (!corner_labels(groups, labels))
        return;
    out << "% corner labels\n";
    const char *movetos[3] = {"0.5 tl 0.9 tl moveto", "-0.045 tl -0.08 tl moveto", "1.045 tl -0.08 tl moveto"};
    // Labels contain parentheses of their own; PostScript accepts them unescaped within a string
    // because they are balanced.
    for (int i = 0; i < 3; i++)
        out << movetos[i] << "\n(" << labels.text[i] << ") centershow % " << labels.pattern[i]
            << " - CHANGE HERE IF NECESSARY\n";
}

void finisheps(std::ostream &out, const std::vector<SeqQuartetInfo> &info, int totals, long num_quartets) {
    auto pc = [&](int entry) { return percent(info, totals, entry, num_quartets); };
    // Both lower triangles are written as procedures and drawn only when called at the end, after
    // the origin has been moved.
    out << "stroke\n% the basins of the three topologies\n/secondtriangle {\n" << kEpsTriangle;
    for (const char *end : {"0.50 tl 0.0000000000 tl", "0.25 tl 0.4330127019 tl", "0.75 tl 0.4330127019 tl"})
        eps_segment(out, "0.50 tl 0.2886751346 tl", end);
    eps_percent(out, "0.44 tl 0.5 tl", "up", pc(7));
    eps_percent(out, "0.25 tl 0.15 tl", "down left", pc(9));
    eps_percent(out, "0.63 tl 0.15 tl", "down right", pc(8));
    out << "} def\n% the seven areas\n/thirdtriangle {\n" << kEpsTriangle;
    out << "newpath\n"
           " 0.25 tl 0.1443375673 tl moveto\n"
           " 0.75 tl 0.1443375673 tl lineto\n"
           " 0.50 tl 0.5773502692 tl lineto\n"
           "closepath\n"
           "stroke\n";
    // The same six borders as in finishsvg, divided by 1000 and with positive heights.
    eps_segment(out, "0.125 tl 0.2165063509 tl", "0.250 tl 0.1443375673 tl");
    eps_segment(out, "0.375 tl 0.6495190528 tl", "0.500 tl 0.5773502692 tl");
    eps_segment(out, "0.625 tl 0.6495190528 tl", "0.500 tl 0.5773502692 tl");
    eps_segment(out, "0.875 tl 0.2165063509 tl", "0.750 tl 0.1443375673 tl");
    eps_segment(out, "0.750 tl 0.00 tl", "0.750 tl 0.1443375673 tl");
    eps_segment(out, "0.250 tl 0.00 tl", "0.250 tl 0.1443375673 tl");
    eps_percent(out, "0.42 tl 0.66 tl", "up", pc(0));
    eps_percent(out, "0.07 tl 0.05 tl", "down left", pc(2));
    eps_percent(out, "0.77 tl 0.05 tl", "down right", pc(1));
    eps_percent(out, "0.43 tl 0.05 tl", "down side", pc(4));
    eps_percent(out, "0.43 tl 0.28 tl", "center", pc(6));
    // gsave and grestore keep the rotation to this one label. Its position is given in the turned
    // axes: (-0.07, 0.77) comes out at about (0.63, 0.45), beside the right side of the triangle.
    out << "gsave\n-60 rotate\n";
    eps_percent(out, "-0.07 tl 0.77 tl", "right side", pc(3));
    out << "grestore\ngsave\n60 rotate\n";
    eps_percent(out, "0.4 tl -0.09 tl", "left side", pc(5));
    // The first shift undoes the second translation of initeps, back to the lower left of the
    // page; the next moves 1.2 sides to the right for the third triangle. showpage has to follow
    // both calls, since it emits the page.
    out << "grestore\n} def\n"
           "% the second and third triangles below the first\n"
           "-0.6 tl -1.2 tl 0.8660254038 mul translate\n"
           "secondtriangle\n"
           "1.2 tl 0 translate\n"
           "thirdtriangle\n"
           "showpage\n"
           "%%EOF\n";
}
